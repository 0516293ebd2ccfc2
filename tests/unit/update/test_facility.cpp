/*
 * Checks the steps that decide whether an update is accepted: decoding Base64, parsing the
 * address, ordering versions, choosing the manifest entry, verifying the minisign signature and
 * building an updater from settings. Signatures come from a TestSigner with its own key, and two
 * helpers take a signature file apart so that a test can damage one line and leave the rest
 * intact. Refusals are often checked by their exact message, which shows that the intended rule
 * refused the input and not an earlier one. The last test repeats the verification on files made
 * by the minisign program, where it is installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base64.h"
#include "core/files.h"
#include "support/temp_tree.h"
#include "support/test_signer.h"
#include "update/update.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Re-encodes a signature file with one line changed.
std::string edit_line(const std::string& b64file, int line, const std::string& text) {
  // The result is used without a check, so the argument must be valid Base64, as a signer's output
  // is.
  auto raw = core::base64_decode(b64file);
  std::string file(raw->begin(), raw->end());
  std::vector<std::string> lines;
  size_t start = 0;
  // Keeps the text in front of each newline; anything after the last newline is dropped.
  for (size_t nl; (nl = file.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(file.substr(start, nl - start));
  // Counts from zero and is not range-checked. In a minisign signature file, 0 is the untrusted
  // comment, 1 the signature, 2 the trusted comment and 3 the signature over that comment.
  lines[size_t(line)] = text;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return core::base64_encode(out);
}

// Returns one line without its newline, counted from zero as in edit_line. Each round of the loop
// moves start just past the next newline.
std::string line_of(const std::string& b64file, int line) {
  auto raw = core::base64_decode(b64file);
  std::string file(raw->begin(), raw->end());
  size_t start = 0;
  for (int i = 0; i < line; ++i) start = file.find('\n', start) + 1;
  return file.substr(start, file.find('\n', start) - start);
}

}  // namespace

TEST(Base64Decode, RoundTripsAndRefusesWhatIsNotPaddedBase64) {
  // Lengths 0 to 4 go through each padding form: "a" encodes to "YQ==", "ab" to "YWI=" and "abc"
  // to "YWJj" without padding.
  for (std::string s : {"", "a", "ab", "abc", "abcd", "\xff\x00\x10 minisign"}) {
    auto back = core::base64_decode(core::base64_encode(s));
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(std::string(back->begin(), back->end()), s);
  }
  // The refused texts have a wrong length, padding at the start or in the middle, too much
  // padding, or a character outside the alphabet. A line break is not skipped either.
  for (const char* bad : {"abc", "ab=c", "a===", "ab\ncd", "ab*d", "=abc"}) EXPECT_FALSE(core::base64_decode(bad)) << bad;
}

TEST(Url, ParsesAbsoluteAddressesAndNamesWhatIsWrong) {
  // One address exercises several rules: outer spaces go, scheme and host become lower case, the
  // query stays in path and the fragment is dropped.
  auto u = update::parse_url(" HTTPS://Atualiza.Example:8443/a/b.json?x=1#frag ");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "atualiza.example");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path, "/a/b.json?x=1");
  EXPECT_EQ(u->text(), "https://atualiza.example:8443/a/b.json?x=1");
  auto plain = update::parse_url("https://127.0.0.1");
  ASSERT_TRUE(plain);
  // Without a port or a path, https gives 443 and "/".
  EXPECT_EQ(plain->port, 443);
  EXPECT_EQ(plain->path, "/");
  struct Case {
    const char* text;
    const char* error;
  };
  // 99999 is above the highest port, 65535, and 8x is not a number; both give the same message.
  // Text without a scheme counts as relative, the empty string included.
  for (const Case& c : {Case{"", "relative URL without a base"}, Case{"nada", "relative URL without a base"},
                        Case{"/atualizacoes/x.json", "relative URL without a base"}, Case{"https://", "empty host"},
                        Case{"https://h:99999/", "invalid port number"}, Case{"https://h:8x/", "invalid port number"},
                        Case{"https://a b/", "invalid domain character"}, Case{"https://[::1/", "invalid IPv6 address"}}) {
    auto r = update::parse_url(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(SemVer, OrdersReleasesAndPreReleases) {
  // A text that does not parse fails the expectation and yields a default version, so the
  // remaining pairs are still compared.
  auto v = [](const char* s) {
    auto r = update::parse_semver(s);
    EXPECT_TRUE(r) << s;
    return r ? *r : update::SemVer{};
  };
  // Each is older than the next.
  const char* order[] = {"0.4.8-alpha", "0.4.8-alpha.1", "0.4.8-alpha.beta", "0.4.8-beta.2", "0.4.8-beta.11",
                         "0.4.8-rc.1",  "0.4.8",         "0.4.9",            "0.4.10",       "1.0.0"};
  // Neighbours are compared in both directions, so the sign has to flip with the order. Numeric
  // parts count as numbers: beta.2 is older than beta.11 and 0.4.9 older than 0.4.10, though text
  // order says the opposite.
  for (size_t i = 0; i + 1 < std::size(order); ++i) {
    EXPECT_LT(update::compare(v(order[i]), v(order[i + 1])), 0) << order[i] << " < " << order[i + 1];
    EXPECT_GT(update::compare(v(order[i + 1]), v(order[i])), 0);
  }
  // Build metadata after the plus sign carries no weight in the order.
  EXPECT_EQ(update::compare(v("0.4.8+build.5"), v("0.4.8")), 0);
  // Three numbers are required, without leading zeros, and a hyphen must be followed by something.
  // Nothing may trail the version, not even a space.
  for (const char* bad : {"", "1", "1.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0/../x", "1.0.0 ", "1..0", "a.b.c"})
    EXPECT_FALSE(update::parse_semver(bad)) << bad;
  EXPECT_TRUE(update::semver_characters_only("0.4.9-rc.1+b7"));
  // Slash, backslash and colon have a meaning in paths, so a version holding one must not pass.
  for (const char* bad : {"", "0.4.9/..", "0.4.9\\x", "0.4.9 x", "0.4.9:x"}) EXPECT_FALSE(update::semver_characters_only(bad));
}

TEST(Minisign, VerifiesPrehashedAndLegacySignaturesAndRefusesEveryTamper) {
  testsupport::TestSigner signer;
  const std::string data = "installer bytes \x01\x02";
  auto key = update::parse_public_key_setting(signer.public_key_setting());
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(signer.public_key_setting().size(), 152u);  // the length of a real minisign key file's Base64

  // A prehashed signature covers a hash of the data, a legacy one the data itself. Both forms must
  // pass and fail the same checks.
  for (bool legacy : {false, true}) {
    std::string good = signer.sign(data, "timestamp:1\tfile:a.exe", legacy);
    auto sig = update::parse_signature_setting(good);
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_TRUE(update::verify(*key, *sig, bytes_of(data)));

    std::string flipped = data;
    // Flips the lowest bit of the fourth byte, turning "inst" into "insu": one changed bit has to
    // be enough.
    flipped[3] ^= 1;
    auto r = update::verify(*key, *sig, bytes_of(flipped));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the signature of the downloaded update does not verify");

    // The edited file still parses and its signature over the data is still right. A second
    // signature covers the trusted comment, and that is the one that fails, with its own message.
    auto edited = update::parse_signature_setting(edit_line(good, 2, "trusted comment: timestamp:1\tfile:b.exe"));
    ASSERT_TRUE(edited);
    r = update::verify(*key, *edited, bytes_of(data));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the trusted comment of the update's signature does not verify");
  }

  testsupport::TestSigner other;
  // The other signer has a different key id, so the message can name the wrong key instead of
  // reporting damaged data.
  auto foreign = update::parse_signature_setting(other.sign(data, "x"));
  auto r = update::verify(*key, *foreign, bytes_of(data));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the release was signed with another key than the update public key");

  // Our key id on another key's signature still fails on the signature itself.
  testsupport::TestSigner same_id;
  same_id.key_id = signer.key_id;
  auto impostor = update::parse_signature_setting(same_id.sign(data, "x"));
  EXPECT_FALSE(update::verify(*key, *impostor, bytes_of(data)));

  // Cut to 20 characters, the line is still valid Base64 but gives 15 bytes, where a minisign
  // signature takes 74: 2 for the algorithm, 8 for the key id and 64 for the signature.
  std::string sig_line = line_of(signer.sign(data, "x"), 1);
  for (std::string bad : {std::string("bm90IGEgZmlsZQ=="), core::base64_encode("only one line\n"),
                          edit_line(signer.sign(data, "x"), 1, sig_line.substr(0, 20))})
    EXPECT_FALSE(update::parse_signature_setting(bad)) << bad;
  EXPECT_FALSE(update::parse_public_key_setting("not base64!"));
}

TEST(Minisign, TrustedCommentMustNameTheRelease) {
  // Just the comment is filled in, since check_trusted_names compares names and does not verify
  // the signature.
  update::Signature s{};
  struct Case {
    const char* comment;
    bool ok;
  };
  // The comment is a list of fields separated by tabs. A matching file or a matching version is
  // enough, but a timestamp alone names no release. This keeps a genuine signature of 0.4.5 from
  // being accepted for 0.4.9.
  for (const Case& c : {Case{"timestamp:5\tfile:OndaraRec-0.4.9-setup.exe\thashed", true},
                        Case{"timestamp:5", false}, Case{"", false}, Case{"version:0.4.9", true},
                        Case{"timestamp:5\tfile:OndaraRec-0.4.5-setup.exe", false},
                        Case{"version:0.4.9\tfile:OndaraRec-0.4.9-setup.exe", true}, Case{"version:0.4.5", false}}) {
    s.trusted_comment = c.comment;
    EXPECT_EQ(bool(update::check_trusted_names(s, "OndaraRec-0.4.9-setup.exe", "0.4.9")), c.ok) << c.comment;
  }
}

TEST(Manifest, PicksThePlatformOfTheInstallerKindFirst) {
  const char* text = R"({"version":"v0.4.9","notes":"- um","pub_date":"2026-12-01T00:00:00Z","platforms":{
      "windows-x86_64":{"url":"https://h/zip","signature":"s1"},
      "windows-x86_64-nsis":{"url":"https://h/nsis","signature":"s2"}}})";
  // The kind is joined to the platform, so "windows-x86_64-nsis" is chosen although the plain
  // "windows-x86_64" comes earlier in the text.
  auto r = update::parse_manifest(text, "windows-x86_64", "nsis");
  ASSERT_TRUE(r) << r.error();
  // The leading v of "v0.4.9" is removed.
  EXPECT_EQ(r->version, "0.4.9");
  EXPECT_EQ(r->notes, "- um");
  EXPECT_EQ(r->url, "https://h/nsis");
  EXPECT_EQ(r->signature, "s2");
  // With no installer kind the plain platform entry is used.
  r = update::parse_manifest(text, "windows-x86_64", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "https://h/zip");
  auto none = update::parse_manifest(R"({"version":"1.0.0","platforms":{}})", "linux-x86_64", "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "the update manifest offers nothing for the platform linux-x86_64");
  EXPECT_FALSE(update::parse_manifest(R"({"platforms":{}})", "linux-x86_64", ""));
  EXPECT_FALSE(update::parse_manifest("[", "linux-x86_64", ""));
  // Notes are optional: leaving them out gives an empty value, whereas the manifest without a
  // version above is refused.
  auto no_notes = update::parse_manifest(R"({"version":"1.0.0","platforms":{"p":{"url":"u","signature":"s"}}})", "p", "");
  ASSERT_TRUE(no_notes);
  EXPECT_FALSE(no_notes->notes);
}

TEST(Builder, RefusesPlainHttpAndABadKey) {
  testsupport::TestSigner signer;
  // Builds settings with one endpoint, so each case below varies just the address or the key.
  auto settings = [&](const char* endpoint, std::string key) {
    return core::json::Json{{"updater", {{"endpoints", {endpoint}}, {"pubkey", key}}}};
  };
  // Plain http is refused even for the local machine, and the message repeats the address.
  auto http = update::Builder::from_settings(settings("http://127.0.0.1/x.json", signer.public_key_setting()), "0.4.8").build();
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error(), "the update address must use https: http://127.0.0.1/x.json");
  EXPECT_FALSE(update::Builder::from_settings(settings("https://h/x.json", ""), "0.4.8").build());
  // The settings do not supply the installer's file name, so build fails until installer_name adds
  // it. The same builder then succeeds, which shows that a failed build does not spoil it.
  auto unnamed = update::Builder::from_settings(settings("https://h/x.json", signer.public_key_setting()), "0.4.8");
  ASSERT_FALSE(unnamed.build());
  EXPECT_EQ(unnamed.build().error(), "no installer file name is configured for the updates");
  EXPECT_TRUE(unnamed.installer_name([](const std::string& v) { return v + ".exe"; }).build());
}

#ifndef _WIN32
// What the minisign program itself writes verifies here, legacy signatures included.
TEST(Minisign, AcceptsTheToolsOwnFiles) {
  // A non-zero exit status means the program cannot be run here, and the test is skipped.
  if (std::system("minisign -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  testsupport::TempTree tmp;
  auto file = tmp.write("OndaraRec-0.4.9-setup.exe", "o instalador");
  const std::string d = tmp.path().string();
  // The -W option makes a key without a password, so the program does not stop to ask for one.
  // Changing into the temporary folder first keeps the key files inside it.
  ASSERT_EQ(std::system(("cd '" + d + "' && minisign -G -W -p k.pub -s k.key >/dev/null 2>&1").c_str()), 0);
  auto key = update::parse_public_key_setting(core::base64_encode(*core::read_file(tmp / "k.pub")));
  ASSERT_TRUE(key) << key.error();
  // The tool's file: its comment line (whose key id is written without leading zeros, so
  // its length varies with the key) and the key itself, 42 bytes in 56 Base64 characters.
  const std::string pub = *core::read_file(tmp / "k.pub");
  ASSERT_EQ(pub.rfind("untrusted comment: minisign public key ", 0), 0u) << pub;
  // From here to the end of the file there must be exactly the 56 characters and one newline.
  const std::string key_line = pub.substr(pub.find('\n') + 1);
  EXPECT_EQ(key_line, key_line.substr(0, 56) + "\n") << pub;
  for (const char* legacy : {"", " -l"}) {
    // The -t option sets the trusted comment that check_trusted_names reads below. Input comes
    // from /dev/null, so the program cannot wait at a prompt.
    ASSERT_EQ(std::system(("cd '" + d + "' && minisign -S" + legacy +
                           " -s k.key -m OndaraRec-0.4.9-setup.exe -t 'file:OndaraRec-0.4.9-setup.exe' </dev/null >/dev/null 2>&1")
                              .c_str()),
              0);
    auto sig = update::parse_signature_setting(core::base64_encode(*core::read_file(tmp / "OndaraRec-0.4.9-setup.exe.minisig")));
    ASSERT_TRUE(sig) << sig.error();
    // True for the empty string, the run without -l, which is expected to produce a prehashed
    // signature.
    EXPECT_EQ(sig->prehashed, legacy[0] == 0);
    EXPECT_TRUE(update::verify(*key, *sig, bytes_of("o instalador")));
    EXPECT_FALSE(update::verify(*key, *sig, bytes_of("o instalador!")));
    EXPECT_TRUE(update::check_trusted_names(*sig, "OndaraRec-0.4.9-setup.exe", "0.4.9"));
  }
}
#endif
