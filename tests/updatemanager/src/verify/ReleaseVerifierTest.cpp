// Release statements, their Ed25519 signatures and the verifier that holds
// the updater's release keys.
#include "updatemanager/src/verify/ReleaseVerifier.h"

#include "releasefolder/ReleaseSigningKey.h"
#include "tests/support/TestReleaseKey.h"
#include "updatemanager/src/parse/StrictBase64.h"
#include "updatemanager/src/verify/ReleaseStatement.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <stdexcept>

using namespace Korvane::UpdateManager;
using Korvane::Releases::ReleaseSigningKey;
using Korvane::Test::TestReleaseKey;

namespace
{
const std::string Sha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

ReleaseStatement Statement()
{
    ReleaseStatement statement;
    statement.sku = "korvane-demo";
    statement.version = "2.0.1";
    statement.kind = ReleaseStatement::Kind::Program;
    statement.size = 4096;
    statement.sha256 = Sha;
    return statement;
}

bool Verifies(const ReleaseVerifier& verifier, const ReleaseStatement& statement, const std::string& signature,
              std::string* why = nullptr)
{
    std::string reason;
    const bool good = verifier.Verify(statement.Bytes(), signature, reason);
    if (why != nullptr)
        *why = reason;
    return good;
}
}

TEST(StrictBase64Test, OnlyTheCanonicalSpellingDecodes)
{
    EXPECT_EQ(StrictBase64::Encode("ab"), "YWI=");
    EXPECT_EQ(StrictBase64::Decode("YWI="), std::optional<std::string>("ab"));
    EXPECT_EQ(StrictBase64::Decode("YWJj"), std::optional<std::string>("abc"));
    EXPECT_EQ(StrictBase64::Decode("YQ=="), std::optional<std::string>("a"));
    const char* const refused[] = {
        "",        // nothing
        "YWI",     // padding missing
        "YWI==",   // too long
        "YQ===",   // three padding characters
        "YWJ=",    // unused bits set (the canonical text is YWI=)
        " YWI=",   // white space
        "YWI=\n",  // line end
        "YW=I",    // padding inside
        "YW-_",    // the URL alphabet
        "YWI=YWI=" // padding before the end
    };
    for (const char* text : refused)
    {
        SCOPED_TRACE(text);
        EXPECT_FALSE(StrictBase64::Decode(text).has_value());
    }
}

TEST(ReleaseStatementTest, BytesAreFixedAndRefuseWhatCannotBeStated)
{
    EXPECT_EQ(Statement().Bytes(), "korvane-release-v1\nsku=korvane-demo\nversion=2.0.1\nkind=program\nsize=4096\n"
                                   "sha256=" + Sha + "\n");
    ReleaseStatement zip = Statement();
    zip.kind = ReleaseStatement::Kind::Zip;
    EXPECT_NE(zip.Bytes().find("\nkind=zip\n"), std::string::npos);

    const std::function<void(ReleaseStatement&)> unstatable[] = {
        [](ReleaseStatement& s) { s.sku = ""; },
        [](ReleaseStatement& s) { s.sku = "a\nversion=9.9"; },
        [](ReleaseStatement& s) { s.sku = "two words"; },
        [](ReleaseStatement& s) { s.version = ""; },
        [](ReleaseStatement& s) { s.size = 0; },
        [](ReleaseStatement& s) { s.sha256 = Sha.substr(1); },
        [](ReleaseStatement& s) { s.sha256 = "9F" + Sha.substr(2); },
    };
    for (std::size_t i = 0; i < std::size(unstatable); ++i)
    {
        SCOPED_TRACE(i);
        ReleaseStatement statement = Statement();
        unstatable[i](statement);
        EXPECT_EQ(statement.Bytes(), "");
    }

    EXPECT_EQ(ReleaseStatement::ParseKind("zip"), ReleaseStatement::Kind::Zip);
    EXPECT_EQ(ReleaseStatement::ParseKind("program"), ReleaseStatement::Kind::Program);
    EXPECT_FALSE(ReleaseStatement::ParseKind("ZIP").has_value());
    EXPECT_EQ(ReleaseStatement::KindOfExtension(".zip"), ReleaseStatement::Kind::Zip);
    EXPECT_EQ(ReleaseStatement::KindOfExtension(".ZIP"), ReleaseStatement::Kind::Program);
    EXPECT_EQ(ReleaseStatement::ParseKind("msi"), ReleaseStatement::Kind::Msi);
    EXPECT_STREQ(ReleaseStatement::KindName(ReleaseStatement::Kind::Msi), "msi");
    EXPECT_EQ(ReleaseStatement::KindOfExtension(".msi"), ReleaseStatement::Kind::Msi);
    EXPECT_EQ(ReleaseStatement::KindOfExtension(".MSI"), ReleaseStatement::Kind::Msi);
    EXPECT_EQ(ReleaseStatement::KindOfExtension(".msix"), ReleaseStatement::Kind::Program);
}

TEST(ReleaseStatementTest, ExtensionLinesMakeASecondStatementAndLeaveTheFirst)
{
    const std::string plain = Statement().Bytes();
    EXPECT_EQ(Statement().ExtendedBytes(), "");
    ReleaseStatement stepDown = Statement();
    stepDown.extensions.stepDownFrom = "2.1";
    EXPECT_EQ(stepDown.Bytes(), plain);
    EXPECT_EQ(stepDown.ExtendedBytes(), "korvane-release-v2\nsku=korvane-demo\nversion=2.0.1\nkind=program\nsize=4096\n"
                                        "sha256=" + Sha + "\nstep_down_from=2.1\n");
    stepDown.extensions.stepDownFrom = "a b";
    EXPECT_NE(stepDown.ExtendedBytes().find("\nstep_down_from=a b\n"), std::string::npos);
    for (const char* value : {"2.1\nversion=9.9", "2.1\r", "caf\xC3\xA9"})
    {
        SCOPED_TRACE(value);
        stepDown.extensions.stepDownFrom = value;
        EXPECT_EQ(stepDown.ExtendedBytes(), "");
    }
    stepDown.extensions.stepDownFrom = "2.1";
    stepDown.size = 0;
    EXPECT_EQ(stepDown.ExtendedBytes(), "");
}

TEST(ReleaseVerifierTest, ExtensionLinesNeedTheirOwnSignatureAndStrippingThemLeavesThePlainRelease)
{
    const ReleaseVerifier verifier({TestReleaseKey::PublicKey});
    ReleaseStatement signedStepDown = Statement();
    signedStepDown.extensions.stepDownFrom = "2.1";
    const std::string plain = TestReleaseKey::Sign(Statement());
    const std::string extended = TestReleaseKey::Key().Sign(signedStepDown.ExtendedBytes());
    ReleaseStatement edited = signedStepDown;
    edited.extensions.stepDownFrom = "9.0";

    struct Case
    {
        const char* what;
        ReleaseStatement statement;
        std::string signature;
        std::string extendedSignature;
        bool taken;
    };
    const Case cases[] = {
        {"plain, as today", Statement(), plain, "", true},
        {"extended, both signed", signedStepDown, plain, extended, true},
        {"extension without its signature", signedStepDown, plain, "", false},
        {"extension edited", edited, plain, extended, false},
        {"plain signature in the second member", signedStepDown, plain, plain, false},
        {"plain signature broken", signedStepDown, TestReleaseKey::Sign(edited, ReleaseSigningKey::Generate()),
         extended, false},
        {"extension stripped with a signature left", Statement(), plain, extended, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_EQ(verifier.VerifyRelease(c.statement, c.signature, c.extendedSignature, why), c.taken) << why;
    }
    std::string why;
    EXPECT_FALSE(verifier.VerifyRelease(signedStepDown, plain, "", why));
    EXPECT_EQ(why, "its extension lines are refused: the release is not signed");
}

TEST(ReleaseVerifierTest, SignatureRoundTripsAndBindsEveryField)
{
    const ReleaseVerifier verifier({TestReleaseKey::PublicKey});
    ASSERT_TRUE(verifier.HasKeys());
    const std::string signature = TestReleaseKey::Sign(Statement());
    EXPECT_EQ(signature.size(), 88u);
    EXPECT_TRUE(Verifies(verifier, Statement(), signature));

    // The same signature replayed for another product, version, kind, size or file.
    const std::function<void(ReleaseStatement&)> replays[] = {
        [](ReleaseStatement& s) { s.sku = "korvane-other"; },
        [](ReleaseStatement& s) { s.version = "2.0.2"; },
        [](ReleaseStatement& s) { s.kind = ReleaseStatement::Kind::Zip; },
        [](ReleaseStatement& s) { s.size = 4097; },
        [](ReleaseStatement& s) { s.sha256 = std::string(64, '0'); },
    };
    for (std::size_t i = 0; i < std::size(replays); ++i)
    {
        SCOPED_TRACE(i);
        ReleaseStatement statement = Statement();
        replays[i](statement);
        std::string why;
        EXPECT_FALSE(Verifies(verifier, statement, signature, &why));
        EXPECT_EQ(why, "the signature does not verify with any release key");
    }
}

TEST(ReleaseVerifierTest, BadSignaturesAreRefusedWithTheirReason)
{
    const ReleaseVerifier verifier({TestReleaseKey::PublicKey});
    const std::string signature = TestReleaseKey::Sign(Statement());
    const std::string byOtherKey = TestReleaseKey::Sign(Statement(), ReleaseSigningKey::Generate());
    std::string flipped = signature;
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';

    const std::pair<std::string, const char*> cases[] = {
        {"", "the release is not signed"},
        {byOtherKey, "the signature does not verify with any release key"},
        {flipped, "the signature does not verify with any release key"},
        {signature.substr(0, 84), "the signature is not base64 of 64 bytes"}, // 63 bytes
        {"!" + signature.substr(1), "the signature is not base64 of 64 bytes"},
        {signature + "AAAA", "the signature is not base64 of 64 bytes"},
    };
    for (const auto& [text, reason] : cases)
    {
        SCOPED_TRACE(text);
        std::string why;
        EXPECT_FALSE(Verifies(verifier, Statement(), text, &why));
        EXPECT_EQ(why, reason);
    }
    ReleaseStatement unstatable = Statement();
    unstatable.size = 0;
    std::string why;
    EXPECT_FALSE(Verifies(verifier, unstatable, signature, &why));
    EXPECT_NE(why.find("cannot be stated"), std::string::npos);
}

TEST(ReleaseVerifierTest, AnyOfSeveralKeysVerifiesAndBadKeysAreRefused)
{
    const ReleaseSigningKey newKey = ReleaseSigningKey::Generate();
    const ReleaseVerifier rotating({TestReleaseKey::PublicKey, newKey.PublicKey()});
    EXPECT_TRUE(Verifies(rotating, Statement(), TestReleaseKey::Sign(Statement())));
    EXPECT_TRUE(Verifies(rotating, Statement(), TestReleaseKey::Sign(Statement(), newKey)));
    EXPECT_FALSE(Verifies(ReleaseVerifier({newKey.PublicKey()}), Statement(), TestReleaseKey::Sign(Statement())));

    EXPECT_FALSE(ReleaseVerifier().HasKeys());
    const std::string goodKey = TestReleaseKey::PublicKey;
    const std::string badKeys[] = {"", "not base64!", goodKey.substr(0, 40) + "==", goodKey + "AAAA",
                                   StrictBase64::Encode(std::string(31, 'k'))};
    for (const std::string& key : badKeys)
    {
        SCOPED_TRACE(key);
        EXPECT_THROW(ReleaseVerifier({key}), std::invalid_argument);
    }
}
