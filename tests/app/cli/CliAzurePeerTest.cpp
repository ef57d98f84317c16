// The vandrel-cloud program itself, run as a process on an Azure connection to the local storage
// emulator: what a killed upload and the removal of a container leave on the service.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "storage/azure/AzuritePeer.h"
#include "storage/azure/WinAzureDataStorage.h"
#include "storage/azure/WinAzureNames.h"
#include "store/AppPaths.h"
#include "store/ConnectionStore.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using test::Pattern;
using test::TempDir;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CliAzureProcess : public test::AzuritePeerTest {
 protected:
  void SetUp() override {
    AzuritePeerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The program finds its data folder below XDG_DATA_HOME; this process uses the same one.
    SetDataFolder(home_.path() / "xdg" / "VandrelBackup");
    fs::create_directories(DataFolder());
    std::ofstream(DataFolder() / "CloudExplorer.conf") << "[Azure]\nEmulatorEndpoint=" << server_->Endpoint() << "\n";
    const ConnectionStore store;
    store.SetService("peer", TServiceCode::Azure);
    store.SetUsername("peer", client_->AccountName);
    store.SetPassword("peer", client_->AccountKey);
    store.SetDevStorage("peer", true);
  }

  // Starts the program; its standard output and error go to one file.
  pid_t Start(const std::vector<std::string>& args) {
    const fs::path log = home_.path() / "output.txt";
    const std::string xdg = (home_.path() / "xdg").string();
    std::vector<std::string> argv{VANDREL_CLI_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in = ::open("/dev/null", O_RDONLY);
      if (out < 0 || in < 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    return pid;
  }
  // The exit status (-1 when killed); the output lands in output_.
  int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    output_ = ReadFile(home_.path() / "output.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Run(const std::vector<std::string>& args) { return Wait(Start(args)); }

  fs::path WriteLocal(const std::string& name, const std::string& content) {
    const fs::path file = home_.path() / "local" / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    return file;
  }

  // Every blob of the container, unfinished uploads included.
  std::vector<std::string> AllBlobs() { return test::BlobNames(*client_, container_, true); }

  TempDir home_;
  std::string output_;
};

// A put killed half-way (a throttled upload) leaves the old blob, whole, under its name.
TEST_F(CliAzureProcess, AKilledPutLeavesTheOldBlob) {
  const std::string old = Pattern(1000, 1);
  ASSERT_EQ(Run({"put", WriteLocal("f.bin", old).string(), "peer:" + container_}), 0) << output_;

  const pid_t put = Start({"put", "--bwlimit", "64", WriteLocal("f.bin", Pattern(2 << 20, 2)).string(),
                           "peer:" + container_});
  // Killed once the service has the new content's beginning, in a blob of its own or under the
  // name itself.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && AllBlobs().size() < 2 &&
         client_->AcquireObject(container_, "f.bin")->Size == 1000)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // some pages on their way
  ::kill(put, SIGKILL);
  EXPECT_EQ(Wait(put), -1) << "the upload ended before it was killed:\n" << output_;

  const fs::path out = home_.path() / "out";
  ASSERT_EQ(Run({"get", "peer:" + container_ + "/f.bin", out.string()}), 0) << output_;
  EXPECT_TRUE(ReadFile(out / "f.bin") == old) << "the name no longer holds the old file";
  ASSERT_EQ(Run({"ls", "peer:" + container_}), 0) << output_;
  EXPECT_NE(output_.find("        1000  "), std::string::npos) << output_;
  EXPECT_EQ(output_.find(std::string(kWinAzurePartialUploadPrefix)), std::string::npos) << output_;
}

// rb removes a container only when it holds no blob (unfinished uploads aside).
TEST_F(CliAzureProcess, RbRemovesOnlyAnEmptyContainer) {
  ASSERT_EQ(Run({"put", WriteLocal("keep.txt", "keep me").string(), "peer:" + container_ + "/dir"}), 0) << output_;
  EXPECT_EQ(Run({"rb", "peer:" + container_}), 1);
  EXPECT_NE(output_.find("not empty"), std::string::npos) << output_;
  EXPECT_TRUE(client_->ContainerExists(container_));
  EXPECT_EQ(AllBlobs(), std::vector<std::string>{"dir/keep.txt"});

  ASSERT_EQ(Run({"rm", "peer:" + container_ + "/dir"}), 0) << output_;
  MemoryStream leftover("part of a killed upload");
  client_->WriteObject(container_, std::string(kWinAzurePartialUploadPrefix) + "x", leftover);
  EXPECT_EQ(Run({"rb", "peer:" + container_}), 0) << output_;
  EXPECT_FALSE(client_->ContainerExists(container_));
}

}  // namespace
}  // namespace vandrel
