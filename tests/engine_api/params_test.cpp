// The request parameter records read from JSON bodies.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include "Params/RequestParams.h"
#include "hoardix/Json.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The message of the error reading `body` gives, or "" when it reads.
template <class T>
std::string failure(const std::string& body, const std::type_info*& kind)
{
    // Cleared first so that a null `kind` afterwards means the body was read. The returned text
    // can't tell that alone, since "" is also what a row gets when an error has an empty message.
    kind = nullptr;
    try {
        (void)hoardix::Json::parse<T>(body);
        return "";
    } catch (const std::exception& error) {
        // The catch is by base reference, so `typeid` yields the dynamic type, such as `KeyError`,
        // not `std::exception`. Type info objects last for the whole program, so the pointer stays
        // valid after the exception is gone.
        kind = &typeid(error);
        return error.what();
    }
}

struct Case {
    std::string name;
    // One signature for every `failure<T>`, which lets rows for different record types share one
    // table and loop.
    std::function<std::string(const std::string&, const std::type_info*&)> read;
    std::string body;
    const std::type_info* kind;  // nullptr: reads
    std::string message;         // when not empty: the error's text
};

TEST(RequestParams, FailuresTable)
{
    const auto import = failure<KeyImportParameters>;
    const auto verify = failure<VerifyDataParams>;
    const auto verifyPk = failure<VerifyDataPKResourceParams>;
    const auto utmSign = failure<UtmSignDataParams>;
    const auto utmVerify = failure<UtmVerifyDataParams>;
    const auto der = failure<DerObjectValue>;
    // Rows also pin the order and depth of checks. With both `name` and `key` absent the error
    // names `name`, so that field is looked up first. An unknown curve name and empty base64
    // strings still read, so parsing alone doesn't reject them. A row with a kind but an empty
    // message checks the error's type only.
    const std::vector<Case> cases = {
        {"import without pin", import, R"({"name":"n","key":"AAE="})", nullptr, ""},
        {"import without name or key", import, R"({"pin":"p"})", &typeid(hoardix::Json::KeyError),
         "No key \"name\" found"},
        {"import with name only", import, R"({"name":"n"})", &typeid(hoardix::Json::KeyError), "No key \"key\" found"},
        {"import with bad base64", import, R"({"name":"n","key":"***"})", &typeid(std::invalid_argument), ""},
        {"utm sign with pin only", utmSign, R"({"pin":"p"})", &typeid(hoardix::Json::KeyError), "No key \"usi\" found"},
        {"verify with a number signature", verify, R"({"data":"AA==","signature":5})", &typeid(std::bad_any_cast), ""},
        {"verify from an array", verify, "[]", &typeid(hoardix::Json::CastError), "Can not cast something to List"},
        {"verify from a string", verify, R"("x")", &typeid(hoardix::Json::CastError), ""},
        {"verify from nothing", verify, "", &typeid(std::runtime_error), "Can not decode JSON"},
        {"public-key verify without publicKey", verifyPk, R"({"curve":"c","data":"","signature":""})",
         &typeid(hoardix::Json::KeyError), "No key \"publicKey\" found"},
        {"public-key verify with an unknown curve", verifyPk,
         R"({"curve":"none","data":"","signature":"","publicKey":""})", nullptr, ""},
        {"utm verify without cert", utmVerify, R"({"data":"","signature":""})", &typeid(hoardix::Json::KeyError),
         "No key \"cert\" found"},
        {"der value", der, R"({"value":"MAA="})", nullptr, ""},
        {"der without value", der, "{}", &typeid(hoardix::Json::KeyError), "No key \"value\" found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::type_info* kind = nullptr;
        const std::string message = c.read(c.body, kind);
        // A row without a kind must parse; if it doesn't, the unexpected error's text is printed
        // with the failure.
        if (!c.kind) {
            EXPECT_EQ(kind, nullptr) << message;
            continue;
        }
        // Fatal, because the next line dereferences `kind`. A body that wrongly parses therefore
        // ends the whole test, and later rows don't run.
        ASSERT_NE(kind, nullptr);
        // Compares the exact type by name, so an error class derived from the expected one would
        // fail the row.
        EXPECT_EQ(kind->name(), std::string(c.kind->name()));
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message);
        }
    }
}

TEST(RequestParams, FieldsAndJson)
{
    // "AAE=" decodes to the two bytes 0 and 1, and the unknown member `x` is ignored.
    const auto import = hoardix::Json::parse<KeyImportParameters>(R"({"name":"n","key":"AAE=","pin":"secret","x":1})");
    EXPECT_EQ(import.name, "n");
    EXPECT_EQ(import.key, (Bytes{0, 1}));
    EXPECT_EQ(import.pin, "secret");
    // An absent `pin` leaves the field unset, and an empty `key` string is accepted.
    EXPECT_FALSE(hoardix::Json::parse<KeyImportParameters>(R"({"name":"n","key":""})").pin);

    const auto pk = hoardix::Json::parse<VerifyDataPKResourceParams>(
        R"({"curve":"gostr34102012-256-cryptoProAParamSet","data":"YQ==","signature":"Yg==","publicKey":"Yw=="})");
    EXPECT_EQ(pk.curve.name(), "gostr34102012-256-cryptoProAParamSet");
    EXPECT_EQ(pk.data, bytesOf("a"));
    EXPECT_EQ(pk.signature, bytesOf("b"));
    EXPECT_EQ(pk.publicKey, bytesOf("c"));

    const auto utm = hoardix::Json::parse<UtmSignDataParams>(R"({"usi":"U","data":"YQ=="})");
    EXPECT_FALSE(utm.pin);
    EXPECT_EQ(utm.usi, "U");

    // Bytes are written as base64, "ab" becoming "YWI=", and the exact text also fixes the member
    // order. With no bytes, `value` is still written, as "".
    EXPECT_EQ(hoardix::Json::dump(DerObject("ABC", bytesOf("ab"))), R"({"usi":"ABC","value":"YWI="})");
    EXPECT_EQ(hoardix::Json::dump(DerObject("ABC", {})), R"({"usi":"ABC","value":""})");
    EXPECT_EQ(hoardix::Json::dump(hoardix::Json::parse<DerObjectValue>(R"({"value":"YWI="})")), R"({"value":"YWI="})");

    // Built from an already parsed generic JSON value, unlike the records above, which go through
    // `parse<T>`; here too other members are ignored.
    EXPECT_EQ(KeyParams(hoardix::Json::parse(R"({"pin":"p","other":"x"})")).pin, "p");
    EXPECT_FALSE(KeyParams(hoardix::Json::parse("{}")).pin);
}

// A copy shares the running digest; the final value is the copy's own.
TEST(RequestParams, HashParamsCopiesShareTheRunningDigest)
{
    HashParams first;
    HashParams second = first;
    // The two updates go through different copies but feed one digest, so it has taken in "abc" in
    // that order.
    first.digest.update(bytesOf("ab"));
    second.digest.update(bytesOf("c"));
    EXPECT_FALSE(first.finished());
    // Only `second` stores the result, so only it reports finished, although both copies refer to
    // the digest just finalized.
    second.value = second.digest.finalize();
    EXPECT_TRUE(second.finished());
    EXPECT_FALSE(first.finished());

    crypto::Digest whole(crypto::Digest::Algorithm(0));
    whole.update(bytesOf("abc"));
    // Equal only if both chunks reached the same digest; separate states would have given `second`
    // the hash of "c" alone.
    EXPECT_EQ(second.value, whole.finalize());
    // Neither the digest nor the stored value appears in the JSON, even once finished.
    EXPECT_EQ(hoardix::Json::dump(second), "{}");
}

}  // namespace
