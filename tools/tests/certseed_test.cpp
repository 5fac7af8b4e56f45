// The real certseed run in a folder of certificate files, with its store in a
// temporary folder: its messages, exit codes and the store's files.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "tools/certseed/certificate_installer.h"
#include "tools/certseed/certificate_store.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

// One certificate in the forms the tests need: der is written to the run folder and expected back
// from the store, pem serves as input to be refused, and thumbprint gives the stored file's name.
struct Certificate {
  Bytes der;
  std::string pem;
  std::string thumbprint;  // upper-case hexadecimal SHA-1, as OpenSSL computes it
};

// Makes a self-signed certificate, valid for a year from now, with a new random key. Two calls
// with the same arguments therefore give different bytes and thumbprints.
Certificate MakeCertificate(const std::string& commonName, long serial) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                          EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
  EXPECT_TRUE(key && x);
  // The version field counts from zero, so 2 means X.509 version 3.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600L * 24 * 365);
  X509_set_pubkey(x.get(), key.get());
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  EXPECT_GT(X509_sign(x.get(), key.get(), EVP_sha256()), 0);

  Certificate c;
  // Given a null pointer, i2d_X509 allocates the buffer and points der at its start. The bytes are
  // copied out before OPENSSL_free releases it.
  unsigned char* der = nullptr;
  const int length = i2d_X509(x.get(), &der);
  c.der.assign(der, der + length);
  OPENSSL_free(der);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), x.get());
  char* text = nullptr;
  // text points into the BIO's own memory and has no terminating null, so it is copied by length
  // while bio still lives.
  const long size = BIO_get_mem_data(bio.get(), &text);
  c.pem.assign(text, static_cast<size_t>(size));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  X509_digest(x.get(), EVP_sha1(), digest, &n);
  // Room for two digits and the terminating null. The padding keeps leading zeros, so byte 10
  // becomes 0A and the 20 bytes of a SHA-1 digest give 40 characters.
  char hex[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", digest[i]);
    c.thumbprint += hex;
  }
  return c;
}

// Built once and shared, since the keys are random: the files written and the contents expected
// must come from the same certificates. Index i belongs to certseed::kCertificateFiles[i].
const std::vector<Certificate>& Certificates() {
  static const std::vector<Certificate> all = {MakeCertificate("Cross SCA", 1), MakeCertificate("RSA RCA", 2),
                                               MakeCertificate("RSA SCA", 3)};
  return all;
}

const std::string kOpened = "The store has been opened. \n";

// "Error number <lower-case hexadecimal>.\n"
bool IsErrorNumberLine(const std::string& line) {
  const std::string head = "Error number ", tail = ".\n";
  // The <= also refuses a line without digits: the head has 13 characters and the tail 2, so at
  // least 16 are needed.
  if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string digits = line.substr(head.size(), line.size() - head.size() - tail.size());
  return digits.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The first two lines of a failure report; the error number line follows them and is compared
// separately.
std::string Failure(const std::string& text) { return "An error occurred in the program.\n" + text + "\n"; }

// Gives each test its own temporary folder, with the input files in run and the store beside it.
// Only run is made in advance, so the store folder is left for certseed to create.
class CertseedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "run");
    ::setenv(certseed::kStoreRootVariable, (dir_ / "store").c_str(), 1);
  }
  // The name is taken relative to the run folder, so "../store" lands beside it. Binary mode
  // matters because DER content may hold any byte.
  void Write(const std::string& file, const std::string& content) {
    std::FILE* f = std::fopen((dir_ / ("run/" + file)).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  void WriteAllThree() {
    for (size_t i = 0; i < 3; ++i) Write(certseed::kCertificateFiles[i], Der(i));
  }
  static std::string Der(size_t i) {
    const auto& d = Certificates()[i].der;
    return std::string(d.begin(), d.end());
  }
  // Runs certseed in the run folder: its exit code, and its output in output_.
  std::optional<int> Run() {
    testing_support::ChildProcess program;
    EXPECT_TRUE(program.Start(CERTSEED_BINARY, {}, dir_ / "run", dir_ / "out.txt"));
    // No exit code comes back if the program is still running after 30 seconds, and the
    // comparisons with 0 or 1 then fail.
    auto code = program.Wait(30s);
    output_ = testing_support::ReadFile(dir_ / "out.txt");
    return code;
  }
  // The store's files by name.
  std::map<std::string, std::string> Stored() {
    std::map<std::string, std::string> files;
    // A missing folder only sets ec and leaves the map empty, so a store that was never made
    // equals an empty expectation. Every file name is collected, so a leftover temporary file
    // would show as a difference.
    std::error_code ec;
    for (fs::directory_iterator it(dir_ / "store/TrustedPublisher", ec), end; !ec && it != end;
         it.increment(ec))
      files[it->path().filename().string()] = testing_support::ReadFile(it->path().string());
    return files;
  }
  // The stored form of the chosen certificates: the unchanged DER bytes under the thumbprint with
  // ".cer" added.
  static std::map<std::string, std::string> Expected(const std::vector<size_t>& which) {
    std::map<std::string, std::string> files;
    for (size_t i : which) files[Certificates()[i].thumbprint + ".cer"] = Der(i);
    return files;
  }

  testing_support::TempDir dir_;
  std::string output_;
};

TEST_F(CertseedTest, InstallsTheThreeCertificatesAndReplacesThemOnTheNextRun) {
  WriteAllThree();
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(output_, kOpened + kOpened + kOpened);
  EXPECT_EQ(Stored(), Expected({0, 1, 2}));
  // Masked to the nine permission bits, the folder must be exactly 0700: its owner may do
  // everything, others nothing.
  EXPECT_EQ(fs::status(dir_ / "store/TrustedPublisher").permissions() & fs::perms::all, fs::perms::owner_all);

  // A damaged copy in the store is replaced by the certificate, not kept
  // beside it; nothing else is left behind.
  const std::string firstStored = dir_ / ("store/TrustedPublisher/" + Certificates()[0].thumbprint + ".cer");
  fs::resize_file(firstStored, 10);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(output_, kOpened + kOpened + kOpened);
  EXPECT_EQ(Stored(), Expected({0, 1, 2}));
}

struct FailureCase {
  const char* name;
  std::map<std::string, std::string> files;  // in the run folder; "<dir>" makes a folder
  const char* message;
  const char* errorNumber;  // hexadecimal errno, or null for the store's own refusal code
  // Counts the failing file too, because the store is reported open before that file is read: with
  // the second file missing, two lines appear but one certificate is installed.
  int openedLines;
  std::vector<size_t> installed;
};

// Each case fails at one file and checks both sides of it: earlier certificates stay installed,
// and later ones are not reached even when valid, as the third in the empty file case.
TEST_F(CertseedTest, StopsAtTheFirstFailureAndKeepsWhatWasInstalled) {
  const std::string pem = Certificates()[0].pem;
  // The error numbers are hexadecimal errno values as on Linux: 2 is ENOENT, 4a is 74, EBADMSG,
  // and 15 is 21, EISDIR.
  const std::vector<FailureCase> cases = {
      {"second file missing",
       {{"qelv_cross_sca.cer", Der(0)}, {"RSASca.cer", Der(2)}},
       certseed::kFileNotOpened,
       "2",
       2,
       {0}},
      {"PEM file",
       {{"qelv_cross_sca.cer", pem}, {"RSARca.cer", Der(1)}, {"RSASca.cer", Der(2)}},
       certseed::kStoreRefused,
       nullptr,
       1,
       {}},
      {"empty file",
       {{"qelv_cross_sca.cer", Der(0)}, {"RSARca.cer", ""}, {"RSASca.cer", Der(2)}},
       certseed::kStoreRefused,
       nullptr,
       2,
       {0}},
      {"truncated certificate",
       {{"qelv_cross_sca.cer", Der(0).substr(0, Der(0).size() - 1)}},
       certseed::kStoreRefused,
       nullptr,
       1,
       {}},
      {"bytes after the certificate",
       {{"qelv_cross_sca.cer", Der(0) + "x"}},
       certseed::kStoreRefused,
       "4a",
       1,
       {}},
      {"third name is a folder",
       {{"qelv_cross_sca.cer", Der(0)}, {"RSARca.cer", Der(1)}, {"RSASca.cer", "<dir>"}},
       certseed::kFileNotOpened,
       "15",
       3,
       {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "run");
    // Without this, certificates installed by the case before would still be in the store and
    // upset the comparison.
    fs::remove_all(dir_ / "store");
    fs::create_directories(dir_ / "run");
    for (const auto& [file, content] : c.files) {
      if (content == "<dir>")
        fs::create_directories(dir_ / ("run/" + file));
      else
        Write(file, content);
    }
    EXPECT_EQ(Run(), 1);
    std::string expected;
    for (int i = 0; i < c.openedLines; ++i) expected += kOpened;
    expected += Failure(c.message);
    // Must stop the test on a mismatch: if the output were shorter than expected, the substr after
    // it would throw.
    ASSERT_EQ(output_.substr(0, expected.size()), expected);
    const std::string last = output_.substr(expected.size());
    if (c.errorNumber)
      EXPECT_EQ(last, std::string("Error number ") + c.errorNumber + ".\n");
    else
      EXPECT_TRUE(IsErrorNumberLine(last)) << last;
    EXPECT_EQ(Stored(), Expected(c.installed));
  }
}

// All three input files are valid here, so the failure can come only from the store, and no opened
// line may precede it.
TEST_F(CertseedTest, AStoreThatCannotBeMadeIsReportedBeforeAnyFile) {
  WriteAllThree();
  // Puts a plain file where the store's root folder should be, so no folder can be made below it.
  Write("../store", "not a folder");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(output_, Failure(certseed::kStoreNotOpened) + "Error number 14.\n");  // ENOTDIR
}

}  // namespace
