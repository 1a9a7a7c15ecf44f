#!/usr/bin/env python3
"""Makes a profile fixture with a built release of Talvex.

    make_profile.py BUILD OUT

BUILD is the build folder of the release (its src/Talvex and
tests/fakewindows); OUT receives home/ (the account's ~/.Talvex) and
common/ (the common data folder, without the integrity list, which names
the build) of a profile, and kept/ with what the profile's test checks:
signatures made by each key, a utm signature, an XML signature and the
openssl-made CA, CRL and leaf. The service runs as `Talvex --no-gui start`
with a temporary HOME and TALVEX_COMMON_DATA, the windows scripted, and is
driven over HTTP as a client would.
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

PORT = 28417            # the changed port (not the default 8080)
TOKEN_HOURS = 12        # the changed token lifetime (24 by default)
PRNG_PASSWORD = "prng-password-1"
SEED = "seed 6b2bd0d126f6063b678b30377e74a9683f842d03ab1d3812a1fd0e8970af77b7\n"
DATA = b"Kept by the profile fixture"

# The keys: a name, the route that makes it, its curve, its PIN and the PIN
# it is changed to (None: kept).
KEYS = [
    {"name": "signer-cryptopro-a", "request": True, "algorithm": "gostr34102012-gostr34112012-256",
     "params": "gostr34102012-256-cryptoProAParamSet", "pin": "signer-pin-1", "new_pin": None},
    {"name": "request-tc26-256-c", "request": True, "algorithm": "gostr34102012-gostr34112012-256",
     "params": "gostr34102012-256-tk26ParamSetC", "pin": "request-pin-1", "new_pin": None},
    {"name": "key-tc26-512-a", "request": False, "algorithm": "gostr34102012-gostr34112012-512",
     "params": "gostr34102012-512-tk26ParamSetA", "pin": "key-pin-12345", "new_pin": "key-pin-67890"},
]


def run(program, env, *args, stdin=None, check=True):
    result = subprocess.run([program, *args], env=env, input=stdin, capture_output=True, text=True,
                            cwd=env["HOME"] + "/.Talvex")
    if check and result.returncode != 0:
        sys.exit(f"Talvex {' '.join(args)}: {result.returncode}\n{result.stdout}{result.stderr}")
    return result


def openssl(folder, *args):
    result = subprocess.run(["openssl", *args], cwd=folder, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"openssl {' '.join(args)}:\n{result.stdout}{result.stderr}")


def request(method, path, body=b"", token=None):
    headers = {"authToken": token} if token else {}
    data = body if isinstance(body, bytes) else body.encode()
    call = urllib.request.Request(f"http://127.0.0.1:{PORT}{path}", data=data or None, method=method,
                                  headers=headers)
    try:
        with urllib.request.urlopen(call, timeout=60) as reply:
            return reply.status, reply.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def expect(what, status, body, wanted=200):
    if status != wanted:
        sys.exit(f"{what}: {status} {body}")
    return body


def main():
    build, out = sys.argv[1], os.path.abspath(sys.argv[2])
    program = os.path.join(os.path.abspath(build), "src", "Talvex")
    root = tempfile.mkdtemp(prefix="talvex-profile-")
    home, common, windows = (os.path.join(root, name) for name in ("home", "common", "windows"))
    for folder in (home + "/.Talvex", common, windows):
        os.makedirs(folder, mode=0o700)
    with open(os.path.join(windows, "answers"), "w") as answers:
        answers.write(SEED)
    env = dict(os.environ, HOME=home, TALVEX_COMMON_DATA=common, TALVEX_FAKE_WINDOWS=windows,
               LD_LIBRARY_PATH=os.path.join(os.path.abspath(build), "tests", "fakewindows"))

    run(program, env, "create-config", f"--port={PORT}")
    run(program, env, "init-rng", "--pin=-", stdin=PRNG_PASSWORD + "\n")
    digest = subprocess.run(["gost12sum", program], capture_output=True, text=True, check=True).stdout[:64]
    listing = os.path.join(common, "Talvex", "integrity_list.txt")
    with open(listing, "w") as text:
        text.write(f"{program}: {digest.upper()}\n")
    listed = subprocess.run(["gost12sum", listing], capture_output=True, text=True, check=True).stdout[:64]
    with open(listing + ".digest", "wb") as digest_file:
        digest_file.write(bytes.fromhex(listed))

    # The changed token lifetime, its digest written by the program.
    configs = [os.path.join(d, f) for d, _, files in os.walk(common) for f in files if f == "config.txt"]
    if len(configs) != 1:
        sys.exit(f"one configuration expected, found {configs}")
    with open(configs[0], encoding="utf-8", newline="") as text:
        config = text.read()
    if "token_longevity=24\n" not in config:
        sys.exit("no token_longevity=24 in " + configs[0])
    with open(configs[0], "w", encoding="utf-8", newline="") as text:
        text.write(config.replace("token_longevity=24\n", f"token_longevity={TOKEN_HOURS}\n"))
    run(program, env, "update-config")

    kept = os.path.join(root, "kept")
    os.makedirs(kept)
    openssl(kept, "req", "-engine", "gost", "-x509", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A",
            "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Profile Fixture CA/O=Talvex Test",
            "-days", "36500", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    with open(os.path.join(kept, "ca.cnf"), "w") as cnf:
        cnf.write("[ca]\ndefault_ca=fixture\n[fixture]\ndatabase=index.txt\ncrlnumber=crlnumber\n"
                  "default_md=md_gost12_256\ndefault_crl_days=36500\n")
    open(os.path.join(kept, "index.txt"), "w").close()
    with open(os.path.join(kept, "crlnumber"), "w") as number:
        number.write("01\n")
    openssl(kept, "ca", "-engine", "gost", "-config", "ca.cnf", "-gencrl", "-keyfile", "ca.key", "-cert",
            "ca.pem", "-out", "crl.pem")
    run(program, env, "add-root-certificate", os.path.join(kept, "ca.pem"))
    run(program, env, "add-crl", os.path.join(kept, "crl.pem"))

    service = subprocess.Popen([program, "--no-gui", "start"], env=env, cwd=home + "/.Talvex",
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(600):
            try:
                if request("GET", "/api/engine/version")[0] == 200:
                    break
            except OSError:
                pass
            if service.poll() is not None:
                sys.exit("the service ended at start")
            time.sleep(0.1)
        identity = {"systemUserId": str(os.getuid()), "systemUserName": __import__("pwd").getpwuid(os.getuid()).pw_name,
                    "processId": str(os.getpid()), "processName": os.path.basename(os.readlink("/proc/self/exe")),
                    "pin": PRNG_PASSWORD}
        token = json.loads(expect("log-in", *request("POST", "/api/authenticate/user", json.dumps(identity))))
        os.makedirs(home + "/.Talvex/tokens", exist_ok=True)
        open(f"{home}/.Talvex/tokens/{token[-10:]}.tvxt", "w").close()

        record = {"data": base64.b64encode(DATA).decode(), "keys": [], "port": PORT, "tokenLongevity": TOKEN_HOURS,
                  "prngPassword": PRNG_PASSWORD, "account": identity["systemUserName"],
                  "made": int(time.time())}
        for key in KEYS:
            if key["request"]:
                body = {"subjectName": f"CN=Profile {key['name']};O=Talvex Test", "newPin": key["pin"],
                        "keyName": key["name"], "algorithmParamset": key["params"],
                        "keyUsage": ["digitalSignature", "keyEncipherment"]}
                made = json.loads(expect(key["name"], *request("POST", "/api/storage/current/csrs",
                                                               json.dumps(body), token)))
                usi = made["usi"]
                with open(os.path.join(kept, key["name"] + ".csr.der"), "wb") as der:
                    der.write(base64.b64decode(made["value"]))
            else:
                body = {"name": key["name"], "algorithm": key["algorithm"], "params": key["params"],
                        "pin": key["pin"]}
                usi = json.loads(expect(key["name"], *request("POST", "/api/engine/domestic/keys",
                                                              json.dumps(body), token)))["usi"]
            pin = key["pin"]
            if key["new_pin"]:
                expect("PIN change", *request("PUT", f"/api/kmanager/domestic/keys/{usi}/pin",
                                              json.dumps({"old": pin, "new": key["new_pin"]}), token))
                pin = key["new_pin"]
            expect("PIN", *request("POST", f"/api/engine/domestic/keys/{usi}/pin", json.dumps({"pin": pin}), token))
            signature = expect("signing", *request("POST", f"/api/engine/domestic/keys/{usi}/signData",
                                                   record["data"], token)).strip().strip('"')
            expect("PIN forgotten", *request("DELETE", f"/api/engine/domestic/keys/{usi}/pin", "", token))
            public = json.loads(expect("public key", *request(
                "GET", f"/api/kmanager/domestic/keys/{usi}/publicKey", "", token)))
            record["keys"].append({"name": key["name"], "usi": usi, "algorithm": key["algorithm"],
                                   "params": key["params"], "pin": pin, "signature": signature,
                                   "publicKey": public["value"]})

        # The leaf: the first request, issued by the CA and stored in "current".
        signer = record["keys"][0]
        openssl(kept, "x509", "-engine", "gost", "-req", "-inform", "DER", "-in", KEYS[0]["name"] + ".csr.der",
                "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "2", "-days", "36500", "-copy_extensions",
                "copy", "-out", "leaf.pem")
        with open(os.path.join(kept, "leaf.pem"), "rb") as pem:
            leaf = base64.b64encode(pem.read()).decode()
        expect("leaf", *request("POST", "/api/storage/current/certs", json.dumps({"value": leaf}), token))

        utm = expect("utm", *request("POST", "/api/utm/signData", json.dumps(
            {"usi": signer["usi"], "pin": signer["pin"], "data": record["data"]}), token)).strip()
        record["utm"] = {"signature": utm, "cert": leaf}

        document = '<doc><data id="data">Kept by the profile fixture</data></doc>'
        params = json.loads(expect("XML parameters", *request("POST", "/api/message/xml/sign/enveloped", json.dumps(
            {"signers": [signer["usi"]], "pin": signer["pin"], "namespace": "ds",
             "references": [{"location": "data"}], "showPreview": False}), token)))
        element = expect("XML signing", *request("POST", f"/api/message/xml/sign/enveloped/{params}", document, token))
        expect("XML parameters deleted", *request("DELETE", f"/api/message/xml/sign/enveloped/{params}", "", token))
        with open(os.path.join(kept, "signed.xml"), "w") as signed:
            signed.write(document.replace("</doc>", element + "</doc>"))
        with open(os.path.join(kept, "kept.json"), "w") as text:
            json.dump(record, text, indent=1, sort_keys=True)
            text.write("\n")
        expect("log-out", *request("DELETE", "/api/authenticate/user", "", token))
    finally:
        run(program, env, "stop", check=False)
        try:
            service.wait(timeout=30)
        except subprocess.TimeoutExpired:
            service.kill()
            service.wait()

    # Not part of the fixture: the integrity list names this build, and the
    # log is the service's record of this run.
    os.remove(listing)
    os.remove(listing + ".digest")
    shutil.rmtree(os.path.join(home, ".Talvex", "logs"))
    for name in ("ca.key", "ca.cnf", "index.txt", "index.txt.attr", "index.txt.old", "crlnumber",
                 "crlnumber.old", "ca.srl"):
        if os.path.exists(os.path.join(kept, name)):
            os.remove(os.path.join(kept, name))
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for name in ("home", "common", "kept"):
        shutil.copytree(os.path.join(root, name), os.path.join(out, name), symlinks=True)
    shutil.rmtree(root)


if __name__ == "__main__":
    main()
