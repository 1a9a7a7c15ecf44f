// Signing with the preview of the signpreview library, answered by the
// test-only library from its script: "sign" signs, "cancel" fails the
// request before any key is opened.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TestCrypto.h"
#include "XmlTestSupport.h"
#include "xml/XmlSigner.h"

using namespace xmltest;

namespace {

TEST(XmlPreviewWindow, SignAndCancelThroughTheLibrary)
{
    TestKey key;
    TemporaryFolder script;
    writeFile(script / "answers", "sign\ncancel\n");
    setenv("TALVEX_FAKE_WINDOWS", script.path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    auto crypto = std::make_shared<TestCrypto>(key);
    const xmlsec::XmlSigner signer(crypto);
    const auto params = hoardix::Json::parse<xmlsec::SignParams>(
        "{\"namespace\": \"ds\", \"signers\": [\"C\"], \"references\": [{\"location\": \"x\"}]}");
    const std::string document = "<a id=\"x\"><b>Данные</b></a>";

    const auto [signature, failed] = signer.sign(document, params, key.certificateDer, "KEY", true);
    EXPECT_FALSE(failed) << signature;
    EXPECT_EQ(signature.rfind("<ds:Signature", 0), 0u);
    EXPECT_EQ(crypto->keysAsked.size(), 1u);

    const auto [text, cancelled] = signer.sign(document, params, key.certificateDer, "KEY", true);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(text, "Operation was cancelled by user");
    EXPECT_EQ(crypto->keysAsked.size(), 1u);

    // Both calls got the UTF-8 title and the indented element signed.
    const std::string calls = readFile(script / "calls.log");
    EXPECT_NE(calls.find("Проверьте подписываемые данные"), std::string::npos) << calls;
    EXPECT_NE(calls.find("Подписывается элемент <a> с id=\\\"x\\\":\\r\\n<a id=\\\"x\\\">\\r\\n\\t<b>Данные</b>\\r\\n</a>\\r\\n"),
              std::string::npos)
        << calls;
    EXPECT_NE(calls.find("\"answer\":\"sign\""), std::string::npos) << calls;
    EXPECT_NE(calls.find("\"answer\":\"cancel\""), std::string::npos) << calls;
    unsetenv("TALVEX_FAKE_WINDOWS");
}

}  // namespace
