#include "app/cli/CommandLine.h"

#include <gtest/gtest.h>

namespace vandrel::cli {
namespace {

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::string word;
  for (char c : line + " ") {
    if (c == ' ') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

// A place as a container service reads it (the equality leaves Below out).
RemotePath Place(const char* connection, const char* container, const char* path) {
  RemotePath place;
  place.Connection = connection;
  place.Container = container;
  place.Path = path;
  return place;
}

TEST(RemotePathTest, SplitsConnectionContainerAndPath) {
  struct Case {
    const char* text;
    RemotePath expected;
  };
  const Case cases[] = {
      {"box:", Place("box", "", "")},
      {"box:bucket", Place("box", "bucket", "")},
      {"box:bucket/", Place("box", "bucket", "")},
      {"box:bucket/a/b.txt", Place("box", "bucket", "a/b.txt")},
      {"box:bucket/a/", Place("box", "bucket", "a/")},
      {"box:/bucket/a", Place("box", "bucket", "a")},
      {"my box:bucket/a:b", Place("my box", "bucket", "a:b")},  // the first colon ends the name
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRemotePath(c.text), c.expected) << c.text;
  for (const char* bad : {"bucket/a", ":bucket", ""}) EXPECT_THROW(ParseRemotePath(bad), UsageError) << bad;
}

TEST(CommandLineTest, ParsesEveryCommand) {
  struct Case {
    const char* line;
    CommandLine expected;
  };
  auto cl = [](CommandKind kind) {
    CommandLine c;
    c.Kind = kind;
    return c;
  };
  CommandLine add = cl(CommandKind::Add);
  add.Name = "work";
  add.Service = "s3";
  add.User = "AKID";
  CommandLine addReplace = add;
  addReplace.Replace = true;
  CommandLine addDev = cl(CommandKind::Add);
  addDev.Name = "emu";
  addDev.Service = "azure";
  addDev.DevStorage = true;
  CommandLine put = cl(CommandKind::Put);
  put.Locals = {"a.txt", "dir/"};
  put.Remotes = {Place("work", "bucket", "x")};
  put.BwLimitKBps = 250;
  put.Progress = true;
  CommandLine putSkipping = cl(CommandKind::Put);
  putSkipping.Locals = {"a.txt"};
  putSkipping.Remotes = {Place("work", "bucket", "")};
  putSkipping.Transfers = 8;
  putSkipping.IgnoreExisting = true;
  CommandLine getNoClobber = cl(CommandKind::Get);
  getNoClobber.Remotes = {Place("work", "bucket", "x")};
  getNoClobber.Locals = {"dir"};
  getNoClobber.Transfers = 1;
  getNoClobber.NoClobber = true;
  CommandLine get = cl(CommandKind::Get);
  get.Remotes = {Place("work", "bucket", "docs/")};
  get.Locals = {"-P"};  // after "--" an option-like word is a local path
  CommandLine rm = cl(CommandKind::Rm);
  rm.Remotes = {Place("work", "b", "x"), Place("work", "b", "y/")};
  CommandLine mkdir = cl(CommandKind::Mkdir);
  mkdir.Remotes = {Place("work", "b", "new/sub")};  // the trailing "/" is dropped
  CommandLine mb = cl(CommandKind::Mb);
  mb.Remotes = {Place("work", "newbucket", "")};
  CommandLine mbRegion = mb;
  mbRegion.Region = "eu-west-3";
  CommandLine ls = cl(CommandKind::Ls);
  ls.Remotes = {Place("work", "", "")};
  CommandLine addSignIn = cl(CommandKind::Add);
  addSignIn.Name = "box";
  addSignIn.Service = "dropbox";
  addSignIn.NoBrowser = true;
  CommandLine authorize = cl(CommandKind::Authorize);
  authorize.Service = "gdrive";
  CommandLine reconnect = cl(CommandKind::Reconnect);
  reconnect.Name = "box";
  reconnect.TokenStdin = true;

  const Case cases[] = {
      {"--help", cl(CommandKind::Help)},
      {"ls -h", cl(CommandKind::Help)},
      {"connections", cl(CommandKind::Connections)},
      {"add work --service s3 --user AKID", add},
      {"add --service=s3 --user=AKID work", add},
      {"add emu --service azure --dev-storage", addDev},
      {"add --replace work --service s3 --user AKID", addReplace},
      {"put -P a.txt dir/ work:bucket/x --bwlimit 250", put},
      {"put --bwlimit=250 a.txt --progress dir/ work:bucket/x", put},
      {"get work:bucket/docs/ -- -P", get},
      {"put --transfers 8 a.txt work:bucket --ignore-existing", putSkipping},
      {"get --no-clobber work:bucket/x dir --transfers=1", getNoClobber},
      {"rm work:b/x work:b/y/", rm},
      {"mkdir work:b/new/sub/", mkdir},
      {"mb work:newbucket", mb},
      {"mb --region eu-west-3 work:newbucket", mbRegion},
      {"ls work:", ls},
      {"add box --service dropbox --no-browser", addSignIn},
      {"authorize gdrive", authorize},
      {"reconnect --token-stdin box", reconnect},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCommandLine(words(c.line)), c.expected) << c.line;
}

TEST(CommandLineTest, RefusesWhatCannotRun) {
  const char* bad[] = {
      "",                                       // no command
      "copy a b",                               // unknown command
      "ls",                                     // missing remote
      "ls work: other:",                        // too many
      "ls bucket/path",                         // not a remote path
      "ls work: --frobnicate",                  // unknown option
      "ls work: -P",                            // option of another command
      "get work:b/x dir --bwlimit 10",          // the limit is for uploads
      "put work:b/x",                           // nothing to upload
      "put a.txt work:",                        // no bucket
      "put a.txt work:b --bwlimit",             // missing value
      "put a.txt work:b --bwlimit -5",          // negative
      "put a.txt work:b --bwlimit 1.5",         // not whole
      "put a.txt work:b --bwlimit 12k",         // not a number
      "put a.txt work:b --progress=yes",        // flag with a value
      "put a.txt work:b --transfers 0",         // 1 to 8 at the same time
      "put a.txt work:b --transfers 9",
      "get work:b/x dir --transfers four",
      "get work:b/x dir --transfers",
      "ls work: --transfers 2",                 // only transfers run in parallel
      "put a.txt work:b --ignore-existing --no-clobber",  // one answer for existing targets
      "rm work:b/x --no-clobber",
      "mv work:b/x work:b/y/ --ignore-existing",
      "get work:b/x",                           // no local folder
      "get work: dir",                          // no bucket
      "rm work:b",                              // a whole bucket: rb
      "rm work:b/",                             // likewise
      "mkdir work:b/",                          // no folder name
      "mb work:b/x",                            // not a bucket
      "ls work: --region eu-west-3",            // a region is for new buckets
      "mb work:b --region=",                    // empty region
      "rb work:",                               // no bucket
      "add work --service s3",                  // no --user
      "add work --service gdrive --user u",     // not a key-based service
      "add work --service s3 --user u --dev-storage",  // emulator is Azure's
      "add wo:rk --service s3 --user u",        // name not addressable as a remote
      "add work --service s3 --user=",          // empty user
      "connections extra",
      "ls work: --replace",                     // replacing is for add
      "add work --service s3 --user u --replace=yes",
      "add box --service dropbox --dev-storage",       // the emulator is Azure's
      "add work --service s3 --user u --no-browser",   // s3 signs in with keys
      "add work --service azure --user u --token-stdin",
      "add box --service onedrive --no-browser --token-stdin",
      "authorize",                              // no service
      "authorize s3",                           // not a browser sign-in
      "authorize dropbox gdrive",
      "authorize dropbox --token-stdin",        // authorize prints tokens, it reads none
      "reconnect",
      "ls work: --no-browser",
  };
  for (const char* line : bad) EXPECT_THROW(ParseCommandLine(words(line)), UsageError) << line;
}

}  // namespace
}  // namespace vandrel::cli
