// Sealing and opening stored secrets, the strictness of the stored form, the
// legacy key's token rules, and the key file on a real folder: its layout,
// its owner-only mode, what reading tolerates and what it never overwrites.
#include "credential_crypto/credential_crypto.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "util/atomic_write.h"
#include "util/env.h"

namespace orv::credential_crypto {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds a repeatable key in which byte i is seed + 7 * i, cut to eight bits: seed 1 gives 1, 8,
// 15 and so on up to 218. Two different seeds differ in every byte, so fixed_key(2) serves as a
// wrong key for a value sealed under fixed_key(1).
Key fixed_key(std::uint8_t seed) {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 7);
  return key;
}

// Renders the key as 64 lowercase hex digits. Each byte needs three chars of buffer, two digits
// and the terminator snprintf writes.
std::string hex_of(const Key& key) {
  std::string out;
  for (auto b : key) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// The comment block expected at the top of a new key file. It is compared byte for byte with what
// load_or_create_key writes, so a change of wording there has to be made here too.
constexpr std::string_view kHeader =
    "# orv credential key \u2014 the AES-256 data key for credentials in orv-core.db.\n"
    "#\n"
    "# This file is NOT the cloud account token and is never rotated by signing in.\n"
    "# Lose it and every stored credential must be re-entered (each OAuth server\n"
    "# reconnected). Back it up with the database, keep it out of version control,\n"
    "# and do not copy it between installs.\n";

// The install key of this test process, from a folder of its own, so the
// tests that go through it never look for a key file elsewhere.
const project::Root& primed_root() {
  // These statics depend on their order: the folder must exist before the root that names it, and
  // the root before the key is decided. The first call settles the install key for the whole test
  // process, so a test that reached install_key earlier with another root would fix a different
  // outcome.
  static orv::testing::TempDir dir;
  static const project::Root root{dir.path()};
  static const bool primed = install_key(root).has_value();
  EXPECT_TRUE(primed);
  return root;
}

// A character of the base64 alphabet other than `ch`, so the text stays
// well-formed while the bytes it encodes change.
char other_letter(char ch) { return ch == 'A' ? 'B' : 'A'; }

TEST(CredentialSeal, RoundTripsWithAFreshNonceEachTime) {
  const Key key = fixed_key(1);
  // The three plaintexts cover ASCII, multi-byte UTF-8 and the empty string, which must come back
  // as an empty value and not as a failure.
  for (std::string plaintext : {"sk-live-0123456789", "p\u00e4ss \U0001F511 word", ""}) {
    auto first = seal(plaintext, kInstallPrefix, key);
    auto second = seal(plaintext, kInstallPrefix, key);
    ASSERT_TRUE(first && second);
    // Equal results would mean a repeated nonce, which GCM does not survive under one key. With 12
    // random bytes a chance collision is negligible.
    EXPECT_NE(*first, *second);
    for (const std::string& stored : {*first, *second}) {
      EXPECT_THAT(stored, StartsWith("enc:v2:"));
      ASSERT_GE(stored.size(), 24u);
      // The prefix takes characters 0 to 6 and the nonce 7 to 22, so the slash sits at 23 and the
      // body starts at 24. The body is padded base64, hence a multiple of four.
      EXPECT_EQ(stored[23], '/');
      EXPECT_EQ((stored.size() - 24) % 4, 0u);
      EXPECT_EQ(open_sealed(stored, kInstallPrefix, key), plaintext);
    }
  }
  // An empty plaintext leaves only the 16-byte tag, which takes six base64 groups or 24
  // characters: 7 + 16 + 1 + 24 = 48.
  EXPECT_EQ(seal("", kInstallPrefix, key)->size(), 48u);

  auto stored = seal("secret", kLegacyPrefix, key);
  ASSERT_TRUE(stored);
  EXPECT_THAT(*stored, StartsWith("enc:v1:"));
  // The key is right here. The prefix is not bound into the tag as associated data, so this
  // refusal has to come from comparing the prefix itself.
  EXPECT_EQ(open_sealed(*stored, kInstallPrefix, key), std::nullopt);  // other prefix
  EXPECT_EQ(open_sealed(*stored, kLegacyPrefix, fixed_key(2)), std::nullopt);  // other key
}

TEST(CredentialSeal, RefusesATamperedNonceCiphertextOrTag) {
  const Key key = fixed_key(3);
  // Two plaintext bytes: ciphertext and tag are 18 bytes, 24 base64
  // characters without padding, so any one character may change.
  auto stored = seal("ab", kInstallPrefix, key);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 48u);
  ASSERT_EQ(open_sealed(*stored, kInstallPrefix, key), "ab");

  struct Case {
    const char* part;
    std::size_t position;
  };
  // Nonce: characters 7 to 22. Ciphertext: bytes 0 and 1, character 24.
  // Tag: bytes 2 to 17; character 36 encodes bytes 9 to 11.
  for (const Case& c : {Case{"nonce", 7}, Case{"nonce", 22}, Case{"ciphertext", 24},
                        Case{"tag", 36}, Case{"tag", 47}}) {
    // Each case starts from a fresh copy, so exactly one character differs from the sound value.
    // The text remains valid base64 and the refusal must come from the tag check.
    std::string tampered = *stored;
    tampered[c.position] = other_letter(tampered[c.position]);
    EXPECT_EQ(open_sealed(tampered, kInstallPrefix, key), std::nullopt) << c.part;
  }
}

// Each bad form breaks one rule of the layout while the key stays correct, so a decoder that grew
// more lenient would show up here.
TEST(CredentialSeal, RefusesMalformedStoredForms) {
  const Key key = fixed_key(4);
  // 17 plaintext bytes and the tag make 33 bytes, so the body is 44 characters without padding.
  // Cutting off four characters therefore still leaves valid base64, of 30 bytes, which only the
  // tag check can refuse.
  auto stored = seal("some secret value", kInstallPrefix, key);
  auto one_byte = seal("x", kInstallPrefix, key);  // 17 bytes: "xx=" ending
  // Sealing accepts any bytes. This value has a sound layout and a matching tag, and is refused
  // only because the opened bytes are not UTF-8.
  auto not_utf8 = seal("\xff\xfe", kInstallPrefix, key);
  ASSERT_TRUE(stored && one_byte && not_utf8);
  ASSERT_EQ(one_byte->back(), '=');

  std::string nonce_padded = *stored;
  // Characters 21 and 22 are the last two of the nonce. With padding in their place the 16
  // characters would encode 10 bytes instead of 12.
  nonce_padded.replace(21, 2, "==");
  std::string no_slash = *stored;
  no_slash[23] = 'A';
  // The last character before the padding carries two unused bits; setting
  // one leaves the bytes a lenient decoder would return unchanged.
  std::string unused_bits = *one_byte;
  char& last = unused_bits[unused_bits.size() - 2];
  last = static_cast<char>(last == 'A' ? 'B' : last + 1);

  // The first two entries are the bare prefix and a value that ends right after the slash. A
  // trailing newline and surplus padding must fail too, since the strict form allows nothing after
  // the body.
  for (const std::string& bad :
       {std::string("enc:v2:"), stored->substr(0, 24), nonce_padded, no_slash, unused_bits,
        *stored + "\n", *stored + "====", stored->substr(0, stored->size() - 4), *not_utf8}) {
    EXPECT_EQ(open_sealed(bad, kInstallPrefix, key), std::nullopt) << bad;
  }
}

TEST(CredentialDecrypt, ValuesWithoutARecognisedPrefixArePlaintext) {
  // A prefix counts only when complete and in lower case: "enc:v2" lacks its last colon, and
  // version 3 is unknown. Such values come back unchanged, and rewrap_legacy leaves them alone.
  for (std::string value : {"", "abc", "enc:v2", "enc:v3:AAAAAAAAAAAAAAAAAAAAAAAA/AAAA",
                            "ENC:V2:AAAAAAAAAAAAAAAAAAAAAAAA/AAAA", "plain api key"}) {
    EXPECT_EQ(decrypt_credential(primed_root(), value), DecryptOutcome(Plaintext{value})) << value;
    EXPECT_EQ(decrypt_without_install_key(value), DecryptOutcome(Plaintext{value})) << value;
    EXPECT_EQ(rewrap_legacy(primed_root(), value), RewrapOutcome(Unchanged{})) << value;
  }
}

// Runs each test with both token variables unset and puts the old values back afterwards. The
// environment belongs to the whole process, so a token from the developer's shell would otherwise
// decide the results, and a test's own token would leak into later tests.
class LegacyKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The values are saved in the order ORV_TOKEN, QO_TOKEN, which TearDown relies on when it
    // pairs them with names by index.
    for (const char* name : {"ORV_TOKEN", "QO_TOKEN"}) saved_.push_back(env::get(name));
    env::unset("ORV_TOKEN");
    env::unset("QO_TOKEN");
  }
  void TearDown() override {
    const char* names[] = {"ORV_TOKEN", "QO_TOKEN"};
    for (std::size_t i = 0; i < 2; ++i) {
      // A variable that was not set must be removed again, not set to an empty string: an empty
      // ORV_TOKEN still counts as set and hides QO_TOKEN.
      if (saved_[i]) env::set(names[i], *saved_[i]);
      else env::unset(names[i]);
    }
  }
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(LegacyKeyTest, IsTheDigestOfTheFirstTokenSet) {
  // A widely used SHA-256 test sentence with its known digest. It pins the key to the plain hash
  // of the token's bytes; adding a salt or a terminator would make every stored legacy value
  // unreadable.
  constexpr std::string_view kToken = "The quick brown fox jumps over the lazy dog";
  constexpr std::string_view kDigest =
      "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592";
  EXPECT_EQ(legacy_key(), std::nullopt);

  env::set("QO_TOKEN", kToken);
  ASSERT_TRUE(legacy_key());
  EXPECT_EQ(hex_of(*legacy_key()), kDigest);
  auto stored = seal("old secret", kLegacyPrefix, *legacy_key());
  ASSERT_TRUE(stored);
  EXPECT_EQ(decrypt_credential(primed_root(), *stored), DecryptOutcome(Decrypted{"old secret", true}));
  EXPECT_EQ(decrypt_without_install_key(*stored), DecryptOutcome(Decrypted{"old secret", true}));

  // ORV_TOKEN wins as soon as it is set, even empty or too short; each read
  // sees the environment as it is now.
  const Unreadable gone{std::string(kLegacyKeyReason)};
  // QO_TOKEN still holds the token that sealed the value, so falling back to it would decrypt. The
  // second text is 15 bytes, one below the minimum of 16.
  for (std::string_view orv_token : {"", "fifteen-bytes!!"}) {
    env::set("ORV_TOKEN", orv_token);
    EXPECT_EQ(legacy_key(), std::nullopt) << orv_token;
    EXPECT_EQ(decrypt_credential(primed_root(), *stored), DecryptOutcome(gone));
    // An install key exists here, so a legacy value that cannot be opened is reported as
    // unreadable, not as Unchanged.
    EXPECT_EQ(rewrap_legacy(primed_root(), *stored), RewrapOutcome(gone));
    EXPECT_EQ(decrypt_without_install_key(*stored), DecryptOutcome(gone));
  }
  // Exactly 16 bytes, the shortest token accepted. It yields a key, but not the one that sealed
  // the value, so opening fails with the same reason as having no token.
  env::set("ORV_TOKEN", "sixteen-bytes!!!");
  ASSERT_TRUE(legacy_key());
  EXPECT_EQ(decrypt_credential(primed_root(), *stored), DecryptOutcome(gone));  // another token
  // The same text under the other variable opens the value again: the key depends on the token's
  // text, not on which variable holds it.
  env::set("ORV_TOKEN", kToken);
  EXPECT_EQ(decrypt_credential(primed_root(), *stored), DecryptOutcome(Decrypted{"old secret", true}));
}

TEST_F(LegacyKeyTest, RewrapMovesALegacyValueOntoTheInstallKey) {
  // The token has to be at least 16 bytes, because the next line dereferences legacy_key() without
  // checking it.
  env::set("ORV_TOKEN", "an-account-token-of-some-length");
  auto legacy = seal("moved secret", kLegacyPrefix, *legacy_key());
  ASSERT_TRUE(legacy);

  RewrapOutcome outcome = rewrap_legacy(primed_root(), *legacy);
  auto* rewrapped = std::get_if<Rewrapped>(&outcome);
  ASSERT_TRUE(rewrapped);
  EXPECT_THAT(rewrapped->value, StartsWith("enc:v2:"));
  // The false flag shows that the new value no longer depends on the account token.
  EXPECT_EQ(decrypt_credential(primed_root(), rewrapped->value),
            DecryptOutcome(Decrypted{"moved secret", false}));
  // Rewrapping a value that has already moved is a no-op, so a migration pass can be repeated
  // without sealing values again.
  EXPECT_EQ(rewrap_legacy(primed_root(), rewrapped->value), RewrapOutcome(Unchanged{}));
}

TEST(CredentialEncrypt, SealsUnderTheInstallKeyAndFlagsAlteredValues) {
  auto first = encrypt_credential(primed_root(), "bearer-xyz");
  auto second = encrypt_credential(primed_root(), "bearer-xyz");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(decrypt_credential(primed_root(), *first), DecryptOutcome(Decrypted{"bearer-xyz", false}));

  std::string altered = *first;
  // Character 30 is the seventh of the body and carries bits of bytes 4 and 5. The plaintext has
  // 10 bytes, so the change lands in the ciphertext.
  altered[30] = other_letter(altered[30]);
  const Unreadable gone{std::string(kInstallKeyReason)};
  EXPECT_EQ(decrypt_credential(primed_root(), altered), DecryptOutcome(gone));
  // The bare prefix is recognised, so the value counts as a sealed one that cannot be read and is
  // not handed back as plaintext.
  EXPECT_EQ(decrypt_credential(primed_root(), "enc:v2:"), DecryptOutcome(gone));
  // Without the install key even a sound value of this process reads as lost.
  EXPECT_EQ(decrypt_without_install_key(*first), DecryptOutcome(gone));
  EXPECT_EQ(rewrap_legacy(primed_root(), *first), RewrapOutcome(Unchanged{}));
}

// ---- the key file ----

std::string read_text(const fs::path& path) { return orv::testing::read_file(path); }

TEST(CredentialKeyFile, IsCreatedOnceOwnerOnlyWithItsCommentsAndKey) {
  orv::testing::TempDir dir;
  const fs::path path = key_file_path(dir.path());
  EXPECT_EQ(path, dir.path() / ".orv" / "credential.key");

  ::testing::internal::CaptureStderr();
  auto key = load_or_create_key(dir.path());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(key);
  EXPECT_EQ(err, "[credential_crypto] Generated a new credential key at " + path.string() +
                     ". Back it up with orv-core.db \u2014 without it, stored credentials cannot "
                     "be recovered.\n");

  EXPECT_EQ(read_text(path), std::string(kHeader) + hex_of(*key) + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions, which must give the owner read
  // and write and nobody else anything.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{".orv", ".orv/credential.key"}));

  ::testing::internal::CaptureStderr();
  // New keys are random, so getting an equal key with no log line shows that the second call read
  // the file.
  EXPECT_EQ(load_or_create_key(dir.path()), key);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(CredentialKeyFile, ReadingToleratesLayoutButNotABadKeyLine) {
  const Key key = fixed_key(9);
  const std::string hex = hex_of(key);
  std::string upper = hex;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  // All of these hold the same key: CRLF line ends, blank lines, spaces and tabs around the
  // digits, upper case, and a missing final newline. Whatever follows the key line is ignored,
  // even a 70-character line.
  for (const std::string& text :
       {std::string(kHeader) + hex + "\n", std::string("# a\r\n#\r\n") + hex + "\r\n",
        "\n\n   \n# comment\n\t" + hex + "  \n", "# only\n" + upper + "\n",
        hex + "\nanything after the key line\n" + std::string(70, 'z') + "\n", hex}) {
    orv::testing::TempDir dir;
    dir.write(".orv/credential.key", text);
    EXPECT_EQ(load_or_create_key(dir.path()), key) << text;
  }

  std::string non_hex = hex;
  // 'g' is the first letter past the hex digits, so the line keeps its length of 64 and fails on
  // content alone.
  non_hex[10] = 'g';
  // Imitates a file saved as UTF-16 little-endian: a byte order mark, then a zero after every
  // byte. The dash in the header is widened byte by byte, so this is not an exact conversion, but
  // the key digits come out as they would.
  std::string utf16 = "\xff\xfe";
  for (char ch : std::string(kHeader) + hex + "\n") {
    utf16 += ch;
    utf16 += '\0';
  }
  // The first two are 63 and 65 digits long, one off on either side. The rest have a wrong digit,
  // only a comment, nothing at all, or zeros between the digits.
  for (const std::string& text : {hex.substr(1), hex + "0", non_hex, std::string("# nothing\n"),
                                  std::string(), utf16}) {
    orv::testing::TempDir dir;
    const fs::path path = dir.write(".orv/credential.key", text);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_or_create_key(dir.path()), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[credential_crypto] ERROR: " + path.string() +
                  " exists but holds no 64-char hex key. NOT overwriting it (that would destroy "
                  "recoverable credentials). Fix or move the file; credentials cannot be read or "
                  "written until then.\n");
    // The refused file must survive byte for byte, since a person may still be able to repair it
    // and recover the credentials.
    EXPECT_EQ(read_text(path), text);
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{".orv", ".orv/credential.key"}));
  }
}

TEST(CredentialKeyFile, FailuresToCreateLeaveNoKeyAndNoTemporaryFile) {
  orv::testing::TempDir dir;
  // With a regular file called .orv in the way, the folder for the key cannot be made.
  dir.write(".orv", "a file where the folder should be");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_or_create_key(dir.path()), std::nullopt);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              StartsWith("[credential_crypto] WARNING: cannot create " +
                         (dir.path() / ".orv").string() + " ("));

  if (::geteuid() != 0) {  // root writes into read-only folders
    orv::testing::TempDir locked;
    fs::create_directory(locked.path() / ".orv");
    // Read and execute let the folder be searched, so the key is seen to be missing, while
    // creating the temporary file inside it fails.
    fs::permissions(locked.path() / ".orv", fs::perms::owner_read | fs::perms::owner_exec);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_or_create_key(locked.path()), std::nullopt);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                StartsWith("[credential_crypto] WARNING: cannot write " +
                           (locked.path() / ".orv" / "credential.key.tmp.").string()));
    fs::permissions(locked.path() / ".orv", fs::perms::owner_all);
    EXPECT_EQ(locked.listing(), std::vector<std::string>{".orv"});
  }

  orv::testing::TempDir dir_at_key;
  // A folder at the key's path counts as a key file that exists but cannot be used: an ERROR line
  // and no attempt to create one.
  fs::create_directories(dir_at_key.path() / ".orv" / "credential.key");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_or_create_key(dir_at_key.path()), std::nullopt);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              StartsWith("[credential_crypto] ERROR: "));
}

// Calls load_or_create_key and not install_key, because install_key decides once per process and
// would hide the race.
TEST(CredentialKeyFile, CreatorsRacingForOneFolderEndUpWithOneKey) {
  orv::testing::TempDir dir;
  constexpr int kCreators = 8;
  // Each thread writes only its own element, so the vector needs no lock.
  std::vector<std::optional<Key>> keys(kCreators);
  std::barrier start(kCreators);
  ::testing::internal::CaptureStderr();
  {
    // The jthreads join at the end of this block, which is why the keys and the captured output
    // are read only after it.
    std::vector<std::jthread> creators;
    for (int i = 0; i < kCreators; ++i)
      creators.emplace_back([&, i] {
        // Holds every thread until all eight have arrived, so that their attempts to create the
        // file overlap.
        start.arrive_and_wait();
        keys[i] = load_or_create_key(dir.path());
      });
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(keys[0]);
  for (const auto& key : keys) EXPECT_EQ(key, keys[0]);
  EXPECT_EQ(load_or_create_key(dir.path()), keys[0]);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{".orv", ".orv/credential.key"}));
  // Counts the announcements. Only the creator whose file stayed may claim a new key; the others
  // take over its key silently.
  std::size_t generated = 0;
  for (std::size_t at = err.find("Generated"); at != std::string::npos;
       at = err.find("Generated", at + 1))
    ++generated;
  EXPECT_EQ(generated, 1u);
}

// Two processes create the key at the same moment on a file system without
// hard links, where the file is visible while it fills, round after round:
// one file stays, both processes use its key, so every value either sealed
// opens under it; only one announces a new key and neither calls it broken.
TEST(CredentialKeyFile, ProcessesCreatingWithoutHardLinksShareTheKeyThatStayed) {
  // Whether the two processes really collide is a matter of timing, so many rounds are needed to
  // meet the narrow moments.
  constexpr int kRounds = 100;
  constexpr int kCreators = 2;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    orv::testing::TempDir dir;
    orv::testing::TempDir logs;
    // The pipe is the starting signal. A read on it returns only when every write end is closed,
    // so each child closes its own copy, and the parent closes its copy once all children exist.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kCreators; ++i) {
      const fs::path sealed_file = logs.path() / ("sealed-" + std::to_string(i));
      const fs::path err_file = logs.path() / ("stderr-" + std::to_string(i));
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The child leaves only through _Exit. A normal return would run the destructors of its
      // copies of the temporary folders and carry on with the test in a second process.
      if (pid == 0) {
        ::close(go[1]);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        // Makes hard links fail with EPERM in this child only, before it waits for the signal, so
        // nothing but key creation follows the start.
        util::fail_hard_links_for_testing(EPERM);
        char byte;
        (void)::read(go[0], &byte, 1);  // the end of the pipe starts every creator at once
        const auto key = load_or_create_key(dir.path());
        // Exit status 1 means no key, 2 that sealing or saving the value failed; the parent prints
        // the raw wait status.
        if (!key) std::_Exit(1);
        auto sealed = seal("secret of creator " + std::to_string(i), kInstallPrefix, *key);
        if (!sealed || !util::write_file_atomically(sealed_file, *sealed)) std::_Exit(2);
        std::_Exit(0);
      }
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    EXPECT_EQ(dir.listing(), (std::vector<std::string>{".orv", ".orv/credential.key"}));
    ::testing::internal::CaptureStderr();
    const auto stayed = load_or_create_key(dir.path());
    // Silence shows that the file left behind is complete and was read, neither reported as broken
    // nor created anew.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(stayed);
    std::string announced;
    for (int i = 0; i < kCreators; ++i) {
      const std::string sealed = read_text(logs.path() / ("sealed-" + std::to_string(i)));
      // A creator that had kept its own losing key would have sealed a value that does not open
      // under the key on disk.
      EXPECT_EQ(open_sealed(sealed, kInstallPrefix, *stayed),
                "secret of creator " + std::to_string(i));
      announced += read_text(logs.path() / ("stderr-" + std::to_string(i)));
    }
    EXPECT_THAT(announced, StartsWith("[credential_crypto] Generated a new credential key at "));
    // One line break across both logs means one creator announced the key and the other printed
    // nothing.
    EXPECT_EQ(std::count(announced.begin(), announced.end(), '\n'), 1) << announced;
    // Stops at the first failing round so that the same failure is not reported up to a hundred
    // times.
    if (::testing::Test::HasFailure()) break;
  }
}

// The install key is decided once per process; these run in a child process
// of their own so that decision is fresh.
TEST(CredentialInstallKey, AnUnusableKeyFileLeavesTheProcessWithoutAKey) {
  // This style starts the test binary afresh for the child, so no earlier primed_root() call has
  // settled the install key there. A plain fork would inherit that decision.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  orv::testing::TempDir dir;
  dir.write(".orv/credential.key", "not a key\n");
  // Runs in the child, where a failed gtest expectation would not reach the parent. Problems are
  // therefore gathered as text, printed to standard error and turned into exit status 1.
  auto check = [&] {
    std::vector<std::string> wrong;
    const project::Root root{dir.path()};
    if (install_key(root)) wrong.push_back("a key from a broken file");
    auto sealed = encrypt_credential(root, "x");
    if (sealed) wrong.push_back("encrypted without a key");
    else if (sealed.error().message() != "no credential key available")
      wrong.push_back("error: " + sealed.error().message());
    // seal takes its key as an argument, so it can make a sound "enc:v2:" value in a process that
    // has no install key.
    auto elsewhere = seal("x", kInstallPrefix, fixed_key(5));
    if (!elsewhere || decrypt_credential(root, *elsewhere) !=
                          DecryptOutcome(Unreadable{std::string(kInstallKeyReason)}))
      wrong.push_back("a v2 value read without a key");
    // A later call naming a folder with a good key changes nothing.
    orv::testing::TempDir good;
    (void)load_or_create_key(good.path());
    // The good folder now holds a valid key file, but the first call has already settled that this
    // process has no key.
    if (install_key(project::Root{good.path()})) wrong.push_back("the install key was loaded twice");
    if (read_text(dir.path() / ".orv" / "credential.key") != "not a key\n")
      wrong.push_back("the broken file was changed");
    return wrong;
  };
  // The pattern wants both log lines in order: the error from loading the file, then the warning
  // from encrypt_credential. "(.|\n)*" lets the match run across lines. The child deletes its
  // folder by hand because _Exit skips destructors.
  EXPECT_EXIT(
      {
        const std::vector<std::string> wrong = check();
        for (const auto& w : wrong) std::fprintf(stderr, "WRONG: %s\n", w.c_str());
        std::fflush(stderr);
        fs::remove_all(dir.path());
        std::_Exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "ERROR: .* exists but holds no 64-char hex key(.|\n)*WARNING: no credential key "
      "available");
}

}  // namespace
}  // namespace orv::credential_crypto
