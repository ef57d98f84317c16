// The command line end to end: saved connections in a temporary data folder, the build
// configuration's override file pointing the clients at the local servers.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "app/cli/CloudCommand.h"
#include "app/cli/CliRun.h"
#include "pages/transfer/ServiceFactory.h"
#include "pages/transfer/TransferSettings.h"
#include "storage/Stream.h"
#include "store/AppPaths.h"
#include "store/BuildConfig.h"
#include "store/ConnectionStore.h"
#include "store/IniFile.h"
#include "support/PeerServer.h"
#include "support/TempDir.h"

namespace vandrel::cli {
namespace {

namespace fs = std::filesystem;
using test::PeerServer;
using test::TempDir;

// Makes the parent folders first so a test can write a nested path in one call; an existing file
// is overwritten.
void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Seeded by the length, so the same n gives the same bytes in every run and a test's expected
// content can be rebuilt.
std::string randomBytes(std::size_t n) {
  std::mt19937 rng(static_cast<unsigned>(n));
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Every regular file below `root`, as relative path -> content.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = readFile(e.path());
  return files;
}

// Each test gets its own data folder below a temporary directory; the shipped configuration is
// read from the source tree, and TearDown clears overrides so one test's settings do not reach the
// next.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDataFolder(home_.path() / "data");
    BuildConfig::SetShippedFile(fs::path(VANDREL_SOURCE_DIR) / "src/app/CloudExplorer.conf");
    BuildConfig::SetOverrideFile({});  // the data folder's CloudExplorer.conf, as the program reads it
  }
  void TearDown() override { BuildConfig::ClearOverrides(); }

  // The data folder's configuration override, as a user would write it.
  void WriteConfig(const std::string& text) { writeFile(home_.path() / "data" / "CloudExplorer.conf", text); }

  // Runs the command line with these arguments and standard input, keeps its standard output and
  // error for the checks, and returns its exit status.
  int Cli(const std::vector<std::string>& args, const std::string& input = {}) {
    const test::CliRun run = test::RunCli(args, input);
    out_ = run.Out;
    err_ = run.Err;
    return run.Status;
  }
  // The line is split into words by test::Words; an argument holding blanks needs the vector
  // overload above.
  int Cli(const std::string& line, const std::string& input = {}) { return Cli(test::Words(line), input); }

  TempDir home_;
  std::string out_, err_;
};

// ---------------------------------------------------------------- without any server

TEST_F(CliTest, UsageErrorsExitWithTwoAndPrintNothingOnStdout) {
  // A Google Drive connection with a service and nothing else, so "ls gdrive:" below has nothing
  // to sign in with.
  ConnectionStore().SetService("gdrive", TServiceCode::GoogleDrive);
  // Each line is a usage error: no command, an unknown command, a missing argument, too few
  // arguments, an unknown connection, a connection without credentials, and an add with no secret
  // on standard input.
  for (const char* line : {"", "frobnicate", "ls", "put only-one-arg", "ls nosuch:bucket", "ls gdrive:",
                           "add x --service s3 --user u"}) {
    // the last one: no secret on standard input
    EXPECT_EQ(Cli(line), ExitStatus::Usage) << line;
    EXPECT_EQ(out_, "") << line;
    EXPECT_NE(err_, "") << line;
  }
  // Help is not an error: it exits with Success and prints on standard output.
  EXPECT_EQ(Cli("--help"), ExitStatus::Success);
  EXPECT_NE(out_.find("Usage:"), std::string::npos);
}

// The secret comes from standard input without its line end, whether "\n" or "\r\n", as the checks
// on both passwords show.
TEST_F(CliTest, AddWritesTheSectionAsTheExplorerDoesWithTheSecretFromStdin) {
  const ConnectionStore store;
  ASSERT_EQ(Cli("add work --service s3 --user AKID123", "s3cr3t\n"), ExitStatus::Success) << err_;
  ASSERT_EQ(Cli("add emu --service azure --dev-storage --user devstoreaccount1", "a2V5\r\n"), ExitStatus::Success)
      << err_;

  EXPECT_EQ(store.Service("work"), TServiceCode::AmazonS3);
  EXPECT_EQ(store.Username("work"), "AKID123");
  EXPECT_EQ(store.Password("work"), "s3cr3t");
  EXPECT_EQ(store.Service("emu"), TServiceCode::Azure);
  EXPECT_EQ(store.Password("emu"), "a2V5");
  EXPECT_TRUE(store.DevStorage("emu"));
  // Stored encrypted: the secret never appears in the file.
  EXPECT_EQ(readFile(store.FileName()).find("s3cr3t"), std::string::npos);

  // One line per connection, name and service word separated by a tab, in the order they were
  // added.
  ASSERT_EQ(Cli("connections"), ExitStatus::Success);
  EXPECT_EQ(out_, "work\ts3\nemu\tazure\n");
}

// The keys a finished add leaves in its section, by service.
std::vector<std::string> addedKeys(TServiceCode service) {
  // Compared as an exact list, so both the keys and their order must match what ReadSection
  // returns; only Azure sections carry DevStorage.
  if (service == TServiceCode::Azure) return {"Username", "Password", "DevStorage", "Service", "Note"};
  return {"Username", "Password", "Service", "Note"};
}

TEST_F(CliTest, AddRefusesAnExistingNameUnlessReplaceIsGiven) {
  const ConnectionStore store;
  ASSERT_EQ(Cli("add work --service s3 --user AKID1", "one\n"), ExitStatus::Success) << err_;
  // A limit set outside add, to show below that --replace drops it.
  store.SetLimit("work", 5000);
  // Snapshot of the store file; each refused add must leave it byte for byte as it was.
  const std::string before = readFile(store.FileName());
  // Another service, another letter case, blanks around the name: still the same connection.
  const std::vector<std::vector<std::string>> clashes = {
      {"add", "work", "--service", "azure", "--user", "account"},
      {"add", "WORK", "--service", "s3", "--user", "AKID2"},
      {"add", " work ", "--service", "s3", "--user", "AKID2"},
  };
  for (const auto& args : clashes) {
    EXPECT_EQ(Cli(args, "two\n"), ExitStatus::Usage) << args[1];
    EXPECT_NE(err_.find("already exists"), std::string::npos) << err_;
    EXPECT_NE(err_.find("--replace"), std::string::npos) << err_;
  }
  EXPECT_EQ(readFile(store.FileName()), before);

  // With --replace the old section goes as a whole, its upload limit too.
  ASSERT_EQ(Cli("add Work --service azure --user account --replace", "two\n"), ExitStatus::Success) << err_;
  EXPECT_EQ(store.Connections(), std::vector<std::string>{"Work"});
  EXPECT_EQ(IniFile(store.FileName()).ReadSection("Work"), addedKeys(TServiceCode::Azure));
  EXPECT_EQ(store.Service("Work"), TServiceCode::Azure);
  EXPECT_EQ(store.Username("Work"), "account");
  EXPECT_EQ(store.Password("Work"), "two");
  // Zero because the replaced section has no limit key left.
  EXPECT_EQ(store.Limit("Work"), 0);
  // --replace on a name not yet used just adds the connection.
  ASSERT_EQ(Cli("add fresh --service s3 --user AKID3 --replace", "three\n"), ExitStatus::Success) << err_;
  EXPECT_EQ(store.Connections(), (std::vector<std::string>{"Work", "fresh"}));
}

// The first two names are refused once trimmed, the third trims to nothing; none may leave a
// section behind.
TEST_F(CliTest, AddTrimsTheNameAndRefusesReservedOnes) {
  const ConnectionStore store;
  for (const char* name : {" Vandrel - Restore ", "\tSettings", "   "}) {
    EXPECT_EQ(Cli({"add", name, "--service", "s3", "--user", "AKID"}, "secret\n"), ExitStatus::Usage) << name;
    EXPECT_NE(err_, "") << name;
  }
  EXPECT_TRUE(store.Sections().empty());
  // " spaced " and "spaced\t" trim to the same name, so the second add needs --replace and leaves
  // one section holding the second user.
  ASSERT_EQ(Cli({"add", " spaced ", "--service", "s3", "--user", "AKID"}, "secret\n"), ExitStatus::Success) << err_;
  ASSERT_EQ(Cli({"add", "spaced\t", "--service", "s3", "--user", "AKID2", "--replace"}, "secret2\n"),
            ExitStatus::Success)
      << err_;
  EXPECT_EQ(store.Sections(), std::vector<std::string>{"spaced"});
  EXPECT_EQ(store.Username("spaced"), "AKID2");
}

// Adds killed at random moments: every section in the store is whole, and the temporary files
// of the killed writers are gone once the next writer has run.
TEST_F(CliTest, AnAddKilledAtAnyMomentLeavesNoHalfSectionAndNoTemporaryFile) {
  // A fixed seed, so the kill moments repeat from run to run.
  std::mt19937 rng(20261214);
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    // The child writes one byte to this pipe after its first add, and the parent blocks reading
    // it, so every round has at least one whole add before the kill.
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child runs 200 adds in its own process with its own console, names unique per round and
    // index, alternating S3 and Azure.
    if (child == 0) {
      ::close(done[0]);
      for (int i = 0; i < 200; ++i) {
        const bool azure = i % 2 == 1;
        std::istringstream in("secret" + std::to_string(i) + "\n");
        std::ostringstream out, err;
        Console console{in, out, err};
        vandrel::cli::Run({"add", "r" + std::to_string(round) + "-" + std::to_string(i), "--service",
                           azure ? "azure" : "s3", "--user", "user" + std::to_string(i)},
                          console);
        if (i == 0) (void)!::write(done[1], "1", 1);
      }
      ::_exit(0);
    }
    // Once the child's first add is in, the kill falls anywhere in the ones after it.
    ::close(done[1]);
    char first;
    (void)!::read(done[0], &first, 1);
    ::close(done[0]);
    // A wait of 0 to 30000 microseconds, so the kill lands at a random point inside the later
    // adds, possibly while the store file is being written.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  // One more writer after all the kills, the one expected to clear the killed writers' temporary
  // files.
  ASSERT_EQ(Cli("add last --service s3 --user AKID", "secret\n"), ExitStatus::Success) << err_;

  const ConnectionStore store;
  const auto sections = store.Sections();
  // More sections than rounds: each round put in at least its first add, and "last" comes on top.
  EXPECT_GT(sections.size(), std::size_t{kRounds});
  for (const auto& name : sections) {
    const TServiceCode service = store.Service(name);
    // Every section, whichever add wrote it, holds exactly the full key list of its service.
    EXPECT_EQ(IniFile(store.FileName()).ReadSection(name), addedKeys(service)) << name;
    EXPECT_NE(store.Password(name), "") << name;
  }
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(store.FileName().parent_path()))
    entries.push_back(e.path().filename().string());
  std::sort(entries.begin(), entries.end());
  // Only the store file and its lock file may remain in the folder; any other entry fails the
  // check.
  EXPECT_EQ(entries, (std::vector<std::string>{"RidazIradad.ini", "RidazIradad.ini.lock"}));
}

// A fake S3 server whose object answers are cut short: the download must fail and leave the
// file that was already there.
TEST_F(CliTest, AFailedDownloadLeavesTheOldFile) {
  // Object answers announce 100 bytes, but the content provider sends 40 and returns false when
  // asked for more, ending the answer short.
  httplib::Server fake;
  fake.Get("/bkt", [](const httplib::Request&, httplib::Response& res) {
    // The bucket answers with a region header and an empty listing.
    res.set_header("x-amz-bucket-region", "us-east-1");
    res.set_content("<ListBucketResult/>", "application/xml");
  });
  fake.Get("/bkt/file.bin", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("ETag", "\"0123456789abcdef0123456789abcdef\"");
    res.set_header("Last-Modified", "Wed, 01 May 2024 10:00:00 GMT");
    res.set_content_provider(100, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // the connection drops after 40 of 100 bytes
      sink.write(std::string(40, 'N').data(), 40);
      return true;
    });
  });
  // Bound to a free port on the loopback address and served from a thread; the loop waits until
  // the server runs so the command line does not connect too early.
  const int port = fake.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { fake.listen_after_bind(); });
  while (!fake.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // PathStyle=1 puts the bucket in the path, matching the routes "/bkt" and "/bkt/file.bin".
  WriteConfig("[AmazonS3]\nEndpoint=http://127.0.0.1:" + std::to_string(port) + "\nPathStyle=1\n");
  ASSERT_EQ(Cli("add fake --service s3 --user AKID", "secret\n"), ExitStatus::Success) << err_;
  const fs::path target = home_.path() / "out";
  writeFile(target / "file.bin", "OLD CONTENT");

  EXPECT_EQ(Cli(std::vector<std::string>{"get", "fake:bkt/file.bin", target.string()}), ExitStatus::ItemFailed);
  EXPECT_NE(err_.find("file.bin"), std::string::npos) << err_;
  // The target folder still holds only the old file with its old content: nothing partial and no
  // other file was left beside it.
  EXPECT_EQ(filesBelow(target), (std::map<std::string, std::string>{{"file.bin", "OLD CONTENT"}}));

  // Stop comes before join, since the serving thread returns only once listening ends.
  fake.stop();
  serving.join();
}

// A fake S3 server that records bucket creations: mb makes the bucket in the region asked for,
// and refuses names and regions the service would refuse before asking it.
TEST_F(CliTest, MbCreatesTheBucketInTheRegionGivenAndChecksTheNameFirst) {
  httplib::Server fake;
  std::vector<std::pair<std::string, std::string>> created;  // authorization, body
  // Every PUT to a single path segment is recorded with its Authorization header and body, and
  // answered with 200.
  fake.Put(R"(/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    created.emplace_back(req.get_header_value("Authorization"), req.body);
    res.status = 200;
  });
  const int port = fake.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { fake.listen_after_bind(); });
  while (!fake.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  WriteConfig("[AmazonS3]\nEndpoint=http://127.0.0.1:" + std::to_string(port) + "\n");
  ASSERT_EQ(Cli("add fake --service s3 --user AKID", "secret\n"), ExitStatus::Success) << err_;

  ASSERT_EQ(Cli("mb fake:paris-data --region eu-west-3"), ExitStatus::Success) << err_;
  ASSERT_EQ(Cli("mb fake:virginia-data"), ExitStatus::Success) << err_;
  ASSERT_EQ(created.size(), 2u);
  // The signature scope in the Authorization header names the region: eu-west-3 when given,
  // us-east-1 when not, and only the given region is sent as a LocationConstraint body.
  EXPECT_NE(created[0].first.find("/eu-west-3/s3/aws4_request"), std::string::npos) << created[0].first;
  EXPECT_EQ(created[0].second,
            "<CreateBucketConfiguration><LocationConstraint>eu-west-3</LocationConstraint></CreateBucketConfiguration>");
  EXPECT_NE(created[1].first.find("/us-east-1/s3/aws4_request"), std::string::npos) << created[1].first;
  EXPECT_EQ(created[1].second, "");

  // Refused before any request: a dotted name, an address-like name, a too-short name, an xn--
  // prefix, and an unknown region; the error names the region for the --region line and the length
  // rule for the others.
  for (const char* line : {"mb fake:my.bucket", "mb fake:192.168.1.1", "mb fake:ab", "mb fake:xn--name",
                           "mb fake:good-name --region mars-north-1"}) {
    EXPECT_EQ(Cli(line), ExitStatus::Usage) << line;
    EXPECT_NE(err_.find(std::string(line).find("--region") != std::string::npos ? "region" : "3 to 63 characters"),
              std::string::npos)
        << err_;
  }
  // Still two recorded creations, so none of the refused lines reached the server.
  EXPECT_EQ(created.size(), 2u) << "nothing refused was asked of the service";

  fake.stop();
  serving.join();
}

// ---------------------------------------------------------------- against the local servers

struct Peer {
  // The local server's package name, used in the skip message, and the service word passed to add.
  const char* package;
  const char* service;
};

// Lets gtest print the parameter readably in failure messages.
void PrintTo(const Peer& peer, std::ostream* out) { *out << peer.service << " on " << peer.package; }

class CliPeerTest : public CliTest, public ::testing::WithParamInterface<Peer> {
 protected:
  // Each local server is started once for the suite, only if its package is installed; a missing
  // one leaves its pointer null and its tests skip in SetUp.
  static void SetUpTestSuite() {
    if (PeerServer::Available("s3rver")) s3_ = PeerServer::S3rverServer();
    if (PeerServer::Available("azurite")) azurite_ = PeerServer::AzuriteServer();
  }
  static void TearDownTestSuite() {
    s3_.reset();
    azurite_.reset();
  }

  // Writes a configuration naming every running server, adds a "peer" connection for the
  // parameter's service, and makes a fresh bucket for the test.
  void SetUp() override {
    CliTest::SetUp();
    const bool s3 = std::string(GetParam().service) == "s3";
    if (!(s3 ? s3_ : azurite_)) GTEST_SKIP() << GetParam().package << " is not installed (scripts/install-deps.sh --test)";
    std::string conf;
    if (s3_) conf += "[AmazonS3]\nEndpoint=" + s3_->Endpoint() + "\nPathStyle=1\n";
    if (azurite_) conf += "[Azure]\nEmulatorEndpoint=" + azurite_->Endpoint() + "\n";
    WriteConfig(conf);

    // The S3 server takes the key and secret given here; the Azure connection uses the development
    // account key from the build configuration.
    if (s3)
      ASSERT_EQ(Cli("add peer --service s3 --user S3RVER", "S3RVER\n"), ExitStatus::Success) << err_;
    else
      ASSERT_EQ(Cli("add peer --service azure --dev-storage --user devstoreaccount1",
                    BuildConfig::Value("Azure", "DevAccountKey") + "\n"),
                ExitStatus::Success)
          << err_;
    // The counter and gtest's random seed make the name differ per test and per run, e.g.
    // "cli-3-12345", so buckets left by earlier runs do not clash.
    bucket_ = "cli-" + std::to_string(++counter_) + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    ASSERT_EQ(Cli("mb peer:" + bucket_), ExitStatus::Success) << err_;
  }

  // A client built from the saved connection, as the program would build it, so tests can set up
  // and check the remote side around the command line.
  std::unique_ptr<CloudService> Client() {
    const ConnectionStore store;
    const TServiceCode service = store.Service("peer");
    auto client = MakeCloudService(service);
    client->SetCredentials(ReadTransferSettings(store, "peer", service).Credentials);
    return client;
  }

  // An empty object of that name in the test's bucket.
  void WriteEmpty(CloudService& client, const std::string& key) {
    MemoryStream empty;
    client.Write(bucket_, key, empty, nullptr);
  }

  // With bucket "cli-1-42", Remote("dst") gives "peer:cli-1-42/dst"; Remote("") ends in a slash
  // and names the bucket's top.
  std::string Remote(const std::string& path) const { return "peer:" + bucket_ + "/" + path; }

  static inline std::unique_ptr<PeerServer> s3_, azurite_;
  static inline int counter_ = 0;
  std::string bucket_;
};

// Names are printed one per line whatever they hold: control characters and the backslash are
// escaped, only in what is printed.
TEST_P(CliPeerTest, LsEscapesControlCharactersInNames) {
  auto client = Client();
  WriteEmpty(*client, "odd/line\nbreak\ttab");
  client->CreateFolder(bucket_, "odd/folder\tname/");
  // Azure takes a backslash in a blob name for a "/", and the emulator cannot list an escape.
  const bool s3 = std::string(GetParam().service) == "s3";
  if (s3) WriteEmpty(*client, "odd/back\\slash\x1b[2J");
  ASSERT_EQ(Cli("ls " + Remote("odd/")), ExitStatus::Success) << err_;
  // A tab in a folder name is printed as the two characters backslash and t.
  EXPECT_NE(out_.find("  folder\\tname/\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("  line\\nbreak\\ttab\n"), std::string::npos) << out_;
  if (s3) {
    EXPECT_NE(out_.find("  back\\\\slash\\x1b[2J\n"), std::string::npos) << out_;
  }
  // One line per entry: a raw newline in a name would add lines, so the count is the number of
  // entries, three with the S3-only name and two without.
  EXPECT_EQ(std::count(out_.begin(), out_.end(), '\n'), s3 ? 3 : 2) << out_;
}

TEST_P(CliPeerTest, RoundTripOfATreeAndFiles) {
  const fs::path src = home_.path() / "src";
  const std::map<std::string, std::string> tree = {
      {"tree/a.txt", "hello\n"},
      {"tree/sub/b.bin", randomBytes(1000)},   // not a whole number of pages
      {"tree/sub/deeper/c.bin", randomBytes(4194304 + 1000)},  // more than one page-write block
      {"tree/zero.txt", ""},
  };
  for (const auto& [name, content] : tree) writeFile(src / name, content);
  fs::create_directories(src / "tree/empty");
  writeFile(src / "top.txt", "top");

  // The trailing slash on the tree source still lands the folder itself as dst/tree, as the
  // listings below show, beside top.txt.
  ASSERT_EQ(Cli(std::vector<std::string>{"put", (src / "tree").string() + "/", (src / "top.txt").string(),
                                         Remote("dst")}),
            ExitStatus::Success)
      << err_;

  // A dropped tree lists back as the same folders; sizes are the content's.
  ASSERT_EQ(Cli("ls " + Remote("dst")), ExitStatus::Success) << err_;
  EXPECT_NE(out_.find("  tree/\n"), std::string::npos) << out_;
  // A size column right-aligned to twelve places; 3 is top.txt's size.
  EXPECT_NE(out_.find("           3  "), std::string::npos) << out_;
  ASSERT_EQ(Cli("ls " + Remote("dst/tree/")), ExitStatus::Success) << err_;
  for (const char* line : {"  sub/\n", "  empty/\n", "  a.txt\n", "  zero.txt\n"})
    EXPECT_NE(out_.find(line), std::string::npos) << line << " in\n" << out_;
  // 6 is the size of a.txt, "hello\n".
  EXPECT_NE(out_.find("           6  "), std::string::npos) << out_;
  ASSERT_EQ(Cli("ls peer:"), ExitStatus::Success) << err_;
  EXPECT_NE(out_.find(bucket_ + "\n"), std::string::npos) << out_;

  // A folder comes back laid out below the target as the folder itself, byte for byte.
  const fs::path out = home_.path() / "out";
  // Remote("dst/") comes back as out/dst/..., the folder itself below the target.
  ASSERT_EQ(Cli(std::vector<std::string>{"get", Remote("dst/"), out.string()}), ExitStatus::Success) << err_;
  std::map<std::string, std::string> expected;
  for (const auto& [name, content] : tree) expected["dst/" + name] = content;
  expected["dst/top.txt"] = "top";
  EXPECT_EQ(filesBelow(out), expected);
  // The empty folder returns as a directory even though it holds no file.
  EXPECT_TRUE(fs::is_directory(out / "dst/tree/empty"));

  // One object lands by its name alone.
  const fs::path one = home_.path() / "one";
  // A single object lands as one/b.bin, with none of its folders above it.
  ASSERT_EQ(Cli(std::vector<std::string>{"get", Remote("dst/tree/sub/b.bin"), one.string()}), ExitStatus::Success)
      << err_;
  EXPECT_EQ(filesBelow(one), (std::map<std::string, std::string>{{"b.bin", tree.at("tree/sub/b.bin")}}));

  // rm of a folder removes its subtree and nothing else.
  ASSERT_EQ(Cli("mkdir " + Remote("dst/tree2")), ExitStatus::Success) << err_;
  ASSERT_EQ(Cli("rm " + Remote("dst/tree")), ExitStatus::Success) << err_;
  ASSERT_EQ(Cli("ls " + Remote("dst")), ExitStatus::Success) << err_;
  EXPECT_EQ(out_.find("tree/"), std::string::npos) << out_;
  EXPECT_NE(out_.find("  tree2/\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("  top.txt\n"), std::string::npos) << out_;
  // Nothing is left at the path, so a second rm fails its item with "not found".
  EXPECT_EQ(Cli("rm " + Remote("dst/tree")), ExitStatus::ItemFailed);
  EXPECT_NE(err_.find("not found"), std::string::npos) << err_;
}

// A missing local file fails only its own item: both good files are still uploaded, the run exits
// with ItemFailed, and the download below finds them at the bucket's top.
TEST_P(CliPeerTest, OneFailedItemGivesOneAndTheOthersStillRun) {
  const fs::path src = home_.path() / "src";
  writeFile(src / "good1.txt", "1");
  writeFile(src / "good2.txt", "2");
  EXPECT_EQ(Cli(std::vector<std::string>{"put", (src / "good1.txt").string(), (src / "missing.txt").string(),
                                         (src / "good2.txt").string(), Remote("")}),
            ExitStatus::ItemFailed);
  EXPECT_NE(err_.find("missing.txt"), std::string::npos) << err_;

  const fs::path out = home_.path() / "out";
  EXPECT_EQ(Cli(std::vector<std::string>{"get", Remote(""), out.string()}), ExitStatus::Success) << err_;
  EXPECT_EQ(filesBelow(out), (std::map<std::string, std::string>{{"good1.txt", "1"}, {"good2.txt", "2"}}));

  // Downloading a missing object and removing a bucket that was never made both fail as items, not
  // as usage errors.
  EXPECT_EQ(Cli(std::vector<std::string>{"get", Remote("missing.txt"), out.string()}), ExitStatus::ItemFailed);
  EXPECT_EQ(Cli("rb peer:" + bucket_ + "-never-made"), ExitStatus::ItemFailed);
}

// The keys hold backslash ".." segments; taken as separators they would climb from target to a/b,
// e.g. dir/..\..\evil.txt to a/b/evil.txt, still inside "a", so listing "a" catches any such file.
TEST_P(CliPeerTest, AHostileKeyNeverWritesOutsideTheTargetFolder) {
  auto client = Client();
  WriteEmpty(*client, "dir/..\\..\\evil.txt");
  WriteEmpty(*client, "dir/sub\\..\\..\\..\\evil2.txt");
  const fs::path src = home_.path() / "src";
  writeFile(src / "ok.txt", "fine");
  ASSERT_EQ(Cli(std::vector<std::string>{"put", (src / "ok.txt").string(), Remote("dir")}), ExitStatus::Success)
      << err_;

  const fs::path target = home_.path() / "a" / "b" / "target";
  EXPECT_EQ(Cli(std::vector<std::string>{"get", Remote("dir/"), target.string()}), ExitStatus::ItemFailed);
  EXPECT_NE(err_.find("evil.txt"), std::string::npos) << err_;
  EXPECT_NE(err_.find("evil2.txt"), std::string::npos) << err_;
  // The safe item still arrived; nothing landed anywhere else.
  EXPECT_EQ(filesBelow(home_.path() / "a"), (std::map<std::string, std::string>{{"b/target/dir/ok.txt", "fine"}}));
}

// A target already there is replaced by default, skipped with --ignore-existing, and with
// --no-clobber named while nothing at all moves; one new target beside two old ones (one a level
// down) in each direction.
TEST_P(CliPeerTest, ExistingTargetsAreReplacedSkippedOrRefusedAsAsked) {
  // One download or upload with one flag, the exit status expected, what the targets must hold
  // afterwards, and text the error must contain.
  struct Case {
    bool upload;
    const char* flag;
    int status;
    bool replaced;      // the two old targets hold the new content
    bool freshArrives;  // the target that was not there arrives
    const char* told;
  };
  // Three flags in each direction: replace by default, skip with --ignore-existing, and refuse
  // everything with --no-clobber.
  const Case cases[] = {
      {true, "", ExitStatus::Success, true, true, ""},
      {true, "--ignore-existing", ExitStatus::Success, false, true, "skipped 2 items"},
      {true, "--no-clobber", ExitStatus::ItemFailed, false, false, "tree/sub/deep.txt: already exists"},
      {false, "", ExitStatus::Success, true, true, ""},
      {false, "--ignore-existing", ExitStatus::Success, false, true, "skipped 2 items"},
      {false, "--no-clobber", ExitStatus::ItemFailed, false, false, "tree/sub/deep.txt: already exists"},
  };
  auto client = Client();
  // Gives "(none)" when the read throws, e.g. for a key that does not exist.
  auto readRemote = [&](const std::string& key) {
    MemoryStream content;
    try {
      client->Read(bucket_, key, content, nullptr);
    } catch (const std::exception&) {
      return std::string("(none)");
    }
    return content.ToString();
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string label = std::string(c.upload ? "put " : "get ") + c.flag;
    // Each case works in its own folder, caseN/, both remote and local, so cases do not see each
    // other's files.
    const std::string folder = "case" + std::to_string(++n) + "/";
    const fs::path local = home_.path() / folder;
    const std::string oldContent = "was there", newContent = "came later";
    auto writeRemote = [&](const std::string& name, const std::string& content) {
      MemoryStream source(content);
      client->Write(bucket_, folder + name, source, nullptr);
    };
    // A file beside the tree, so the local server lists tree/ as a folder of the case's folder.
    writeRemote("keep.txt", "");
    for (const char* name : {"tree/old.txt", "tree/sub/deep.txt"}) {
      // The source side gets the new content and the target side the old, whichever way the case
      // copies.
      writeRemote(name, c.upload ? oldContent : newContent);
      writeFile(local / name, c.upload ? newContent : oldContent);
    }
    if (c.upload)
      writeFile(local / "tree/fresh.txt", newContent);
    else
      writeRemote("tree/fresh.txt", newContent);

    // The upload names "tree" without a trailing slash and lands it as caseN/tree; the download
    // names caseN/tree/ and lands it as local/tree.
    std::vector<std::string> args = c.upload
                                        ? std::vector<std::string>{"put", (local / "tree").string(), Remote(folder)}
                                        : std::vector<std::string>{"get", Remote(folder + "tree/"), local.string()};
    // An empty flag adds no argument.
    if (*c.flag) args.push_back(c.flag);
    EXPECT_EQ(Cli(args), c.status) << label << "\n" << err_;
    // An empty `told` is found at position 0, so cases that expect no message always pass this
    // check.
    EXPECT_NE(err_.find(c.told), std::string::npos) << label << "\n" << err_;
    auto target = [&](const std::string& name) {
      return c.upload ? readRemote(folder + name) : readFile(local / name);
    };
    for (const char* name : {"tree/old.txt", "tree/sub/deep.txt"})
      EXPECT_EQ(target(name), c.replaced ? newContent : oldContent) << label << " " << name;
    // A target that never arrived reads as "(none)" remotely and as an empty string locally.
    EXPECT_EQ(target("tree/fresh.txt"), c.freshArrives ? newContent : (c.upload ? "(none)" : "")) << label;
  }
}

// A request the service refuses (a key it does not know) names the service's status, code and
// message, for every command.
TEST_P(CliPeerTest, ARefusedRequestNamesTheServicesCodeAndMessage) {
  const bool s3 = std::string(GetParam().service) == "s3";
  if (s3)
    ASSERT_EQ(Cli("add wrong --service s3 --user NOTAKEY", "S3RVER\n"), ExitStatus::Success) << err_;
  else
    ASSERT_EQ(Cli("add wrong --service azure --dev-storage --user devstoreaccount1",
                  "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==\n"),
              ExitStatus::Success)
        << err_;
  const fs::path local = home_.path() / "a.txt";
  writeFile(local, "a");
  const std::string at = "wrong:" + bucket_;
  // The error code each service gives for an unknown key.
  const std::string code = s3 ? "InvalidAccessKeyId" : "AuthorizationFailure";
  // Every command on the wrong connection must fail its item and name the status 403 and the
  // service's code.
  for (const auto& args : std::vector<std::vector<std::string>>{{"ls", at + "/"},
                                                                {"put", local.string(), at + "/"},
                                                                {"get", at + "/a.txt", home_.path().string()},
                                                                {"rm", at + "/a.txt"},
                                                                {"mkdir", at + "/new"},
                                                                {"rb", at}}) {
    EXPECT_EQ(Cli(args), ExitStatus::ItemFailed) << args[0];
    EXPECT_NE(err_.find("403"), std::string::npos) << args[0] << ": " << err_;
    EXPECT_NE(err_.find(code), std::string::npos) << args[0] << ": " << err_;
  }
}

// An Azure read says the stored length named by its own answer, which the transfer module checks
// a download against; the check must really see it (the emulator answers as the service does).
TEST_P(CliPeerTest, AzureReadsNameTheStoredLength) {
  // Runs only for the Azure parameter.
  if (std::string(GetParam().service) != "azure") GTEST_SKIP() << "Azure only";
  const fs::path src = home_.path() / "src";
  writeFile(src / "k.bin", randomBytes(1000));
  ASSERT_EQ(Cli(std::vector<std::string>{"put", (src / "k.bin").string(), Remote("")}), ExitStatus::Success) << err_;

  MemoryStream target;
  // The length the read reports must equal the 1000 bytes uploaded, and the content must match
  // byte for byte.
  EXPECT_EQ(Client()->Read(bucket_, "k.bin", target, nullptr).AnswerLength, 1000);
  EXPECT_TRUE(target.ToString() == readFile(src / "k.bin"));
}

// Test names end in the service word, e.g. /s3 and /azure.
INSTANTIATE_TEST_SUITE_P(Services, CliPeerTest,
                         ::testing::Values(Peer{"s3rver", "s3"}, Peer{"azurite", "azure"}),
                         [](const auto& info) { return std::string(info.param.service); });

}  // namespace
}  // namespace vandrel::cli
