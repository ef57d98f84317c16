/*
 * Exercises IniFile and HugeIniFile against real files in a fresh temporary folder per test,
 * covering parsing, typed reads, listing, in-place edits, refused input, length limits, encodings,
 * permissions, damaged input, failed and atomic writes, batches, temporary-file cleanup and
 * concurrent writers. Slurp and Spit move raw bytes in binary mode so line ends, byte-order marks
 * and code-page bytes reach the comparisons unchanged. Every check builds its IniFile from the
 * path just written, so a result cannot come from an earlier case's object. Several tests fork so
 * that limits, signals or a second writer stay in one process.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "store/HugeIniFile.h"
#include "store/IniFile.h"
#include "store/IniText.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

// Returns the file's bytes exactly as stored; a file that cannot be opened gives an empty string.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Overwrites the file with exactly these bytes; the temporary stream closes at the end of the
// statement, so the file is complete before the next line reads it.
void Spit(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Sorted so the comparison does not depend on the order the directory iterator yields entries.
std::vector<std::string> FolderEntries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets its own TempDir, so files, locks and temporaries from one test never reach
// another.
class IniFileTest : public ::testing::Test {
 protected:
  std::filesystem::path File() const { return dir / "test.ini"; }
  test::TempDir dir;
};

// How a value is found and what is returned, as the platform's profile reader does it.
TEST_F(IniFileTest, ParsesLikeTheProfileFunctions) {
  struct Case {
    const char* content;
    const char* section;
    const char* key;
    const char* expected;  // "<default>" when the key must not be found
  };
  // Quotes are stripped only when the same kind opens and closes the value, so a lone or
  // mismatched quote stays. The first of duplicate keys or sections wins, and names match
  // case-insensitively, including non-ASCII letters such as "à" against "À".
  const Case cases[] = {
      {"[S]\na=1\n", "S", "a", "1"},
      {"[S]\r\na=1\r\nb=2\r\n", "S", "b", "2"},
      {"[S]\na=1", "S", "a", "1"},  // no final line end
      {"  [ S ]  \n   a   =   x  y   \n", "S", "a", "x  y"},
      {"[S]\n\ta\t=\tv\t\n", "S", "a", "v"},
      {"[S]\na=\"  quoted  \"\n", "S", "a", "  quoted  "},
      {"[S]\na='single'\n", "S", "a", "single"},
      {"[S]\na=\"mixed'\n", "S", "a", "\"mixed'"},
      {"[S]\na=\"\n", "S", "a", "\""},
      {"[S]\na=\"\"\n", "S", "a", ""},
      {"[S]\na=\"x\" y\"\n", "S", "a", "x\" y"},
      {"[S]\na=v ; not a comment\n", "S", "a", "v ; not a comment"},
      {"[S]\na=b=c\n", "S", "a", "b=c"},
      {"[S]\na=\n", "S", "a", ""},
      {"[S]\na=first\na=second\n", "S", "a", "first"},
      {"[S]\nA=upper\n", "s", "a", "upper"},
      {"[sEcTiOn]\nKey=v\n", "Section", "KEY", "v"},
      {"[S]\n;a=commented\n", "S", "a", "<default>"},
      {"[S]\n  ; a=commented\n", "S", "a", "<default>"},
      {"[S]\na\na=later\n", "S", "a", "later"},  // a line without "=" is no key
      {"[S]\nnoequals\n", "S", "noequals", "<default>"},
      {"a=outside\n[S]\n", "S", "a", "<default>"},
      {"[S]\n[T]\na=in T\n", "S", "a", "<default>"},
      {"[S]\na=1\n[S]\na=2\n", "S", "a", "1"},
      {"[a]b]\nk=v\n", "a]b", "k", "v"},  // the last "]" closes the name
      {"[S\nk=v\n", "S", "k", "<default>"},  // unclosed header is no section
      {"[Citt\xC3\xA0]\nk=v\n", "CITT\xC3\x80", "k", "v"},
      {"", "S", "a", "<default>"},
  };
  // The same file is overwritten for every case, and the content is printed on failure to show
  // which case broke.
  for (const auto& c : cases) {
    Spit(File(), c.content);
    EXPECT_EQ(IniFile(File()).ReadString(c.section, c.key, "<default>"), c.expected)
        << "content: " << c.content;
  }
}

TEST_F(IniFileTest, TypedReadsFallBackOnAnythingButADecimal) {
  struct Case {
    const char* stored;  // nullptr = key absent
    std::int64_t integer;
    bool boolean;
  };
  // " 7 " gives 7 because the value is trimmed first, while "12x", "0x10", "1.5", "+-1" and a
  // number too large for 64 bits all give the default 99. ReadBool is false only for a stored 0;
  // other non-decimals give its default, true.
  const Case cases[] = {
      {"12", 12, true},   {"-3", -3, true},  {"+4", 4, true},     {" 7 ", 7, true},
      {"0", 0, false},    {"12x", 99, true}, {"", 99, true},      {"0x10", 99, true},
      {"1.5", 99, true},  {"yes", 99, true}, {"+-1", 99, true},   {"99999999999999999999", 99, true},
      {nullptr, 99, true},
  };
  for (const auto& c : cases) {
    Spit(File(), c.stored ? std::string("[S]\nk=") + c.stored + "\n" : "[S]\n");
    const IniFile ini(File());
    EXPECT_EQ(ini.ReadInteger("S", "k", 99), c.integer) << (c.stored ? c.stored : "(absent)");
    EXPECT_EQ(ini.ReadBool("S", "k", true), c.boolean) << (c.stored ? c.stored : "(absent)");
  }
  // New keys go into a new section in call order, and booleans are stored as 1 and 0.
  const IniFile ini(File());
  ini.WriteInteger("S", "i", -42);
  ini.WriteBool("S", "t", true);
  ini.WriteBool("S", "f", false);
  EXPECT_EQ(Slurp(File()), "[S]\ni=-42\nt=1\nf=0\n");
}

TEST_F(IniFileTest, SectionsAndKeysAreListedInFileOrder) {
  // The key "top" sits before any section and is not listed. "[zeta]" repeats "Zeta", so it is
  // listed once under its first spelling.
  Spit(File(), "top=1\n[Zeta]\nb=1\na=2\nB=3\n;c=4\n[Alpha]\n[zeta]\nx=1\n[Mid]\nk=v\n");
  const IniFile ini(File());
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Zeta", "Alpha", "Mid"}));
  // Only the first "Zeta" block counts: "B" duplicates "b", ";c" is a comment, and "x" in the
  // later "[zeta]" block is not included.
  EXPECT_EQ(ini.ReadSection("ZETA"), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(ini.SectionExists("alpha"));
  EXPECT_FALSE(ini.SectionExists("Nope"));
  EXPECT_TRUE(ini.ValueExists("Mid", "K"));
  EXPECT_FALSE(ini.ValueExists("Mid", "x"));
  EXPECT_FALSE(ini.ValueExists("Zeta", "c"));
  // A missing file reads as empty rather than throwing.
  EXPECT_TRUE(IniFile(dir / "missing.ini").ReadSections().empty());
}

TEST_F(IniFileTest, WritesEditTheFileInPlace) {
  Spit(File(), "; header comment\n[A]\nx=1\n; note\n\n[B]\ny=2\n");
  const IniFile ini(File());
  ini.WriteString("a", "X", "one");        // existing key keeps its spelling and place
  ini.WriteString("A", "z", "new");        // new key after the last line of the section, before the gap
  ini.WriteString("C", "k", " spaced ");   // new section at the end; the value is written as given
  // The value written with spaces keeps them in the file even though a read trims them.
  EXPECT_EQ(Slurp(File()), "; header comment\n[A]\nx=one\n; note\nz=new\n\n[B]\ny=2\n[C]\nk= spaced \n");
  EXPECT_EQ(ini.ReadString("C", "k"), "spaced");

  // Deleting is case-insensitive ("Z" removes "z=new"); a missing key or section changes nothing.
  // Erasing "b" removes its header and lines, but the blank line above it stays.
  ini.DeleteKey("a", "Z");
  ini.DeleteKey("A", "missing");
  ini.DeleteKey("Missing", "x");
  ini.EraseSection("b");
  EXPECT_EQ(Slurp(File()), "; header comment\n[A]\nx=one\n; note\n\n[C]\nk= spaced \n");
}

TEST_F(IniFileTest, EraseAndDeleteRemoveEveryOccurrence) {
  // Both "a" lines and both the "[S]" and "[s]" blocks must go.
  Spit(File(), "[S]\na=1\na=2\nb=3\n[T]\nt=1\n[s]\nc=4\n");
  const IniFile ini(File());
  ini.DeleteKey("S", "a");
  EXPECT_EQ(ini.ReadString("S", "a", "gone"), "gone");
  ini.EraseSection("S");
  EXPECT_EQ(Slurp(File()), "[T]\nt=1\n");
  EXPECT_FALSE(ini.SectionExists("S"));
}

// Neither the file, its lock file nor the missing folder may be created by a removal.
TEST_F(IniFileTest, RemovingFromAMissingFileCreatesNothing) {
  const IniFile ini(dir / "absent.ini");
  ini.EraseSection("S");
  ini.DeleteKey("S", "k");
  IniFile(dir / "no-folder" / "x.ini").EraseSection("S");
  EXPECT_TRUE(FolderEntries(dir.path()).empty());
}

TEST_F(IniFileTest, UnstorableNamesAndValuesAreRefused) {
  Spit(File(), "[S]\na=1\n");
  const IniFile ini(File());
  struct Case {
    std::string section, key, value;
  };
  // Each case would break the line format: a CR or LF, "=" in a key, an empty name, or a key
  // beginning with ";" or "[".
  const Case cases[] = {
      {"S", "a", "line\nbreak"}, {"S", "a", "cr\rhere"}, {"S", "k=v", "x"},   {"S", "", "x"},
      {"", "a", "x"},            {"S\nT", "a", "x"},     {"S", ";c", "x"},    {"S", "[x]", "x"},
  };
  for (const auto& c : cases)
    EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), EIniFileException) << c.key << "|" << c.value;
  // After every refusal the file still holds its original bytes.
  EXPECT_EQ(Slurp(File()), "[S]\na=1\n");
}

// IniFile returns at most 2047 UTF-16 units and HugeIniFile at most 32767. Worked numbers: 2047
// "é" take 4094 bytes; 1500 astral characters are 3000 units, and 2047 units would end mid-pair,
// so only 1023 whole characters (4092 bytes) come back.
TEST_F(IniFileTest, ReadLimitsCountCharactersNotBytes) {
  const std::string ascii(40000, 'x');
  std::string wide;  // "é" is one character in two bytes
  for (int i = 0; i < 3000; ++i) wide += "\xC3\xA9";
  std::string astral;  // outside the basic plane: two UTF-16 units per character
  for (int i = 0; i < 1500; ++i) astral += "\xF0\x9F\x98\x80";
  const std::string token(32767, 'T');

  const IniFile ini(File());
  ini.WriteString("S", "ascii", ascii);
  ini.WriteString("S", "wide", wide);
  ini.WriteString("S", "astral", astral);
  ini.WriteString("S", "token", token);

  const HugeIniFile huge(File());
  EXPECT_EQ(ini.ReadString("S", "ascii"), ascii.substr(0, 2047));
  EXPECT_EQ(huge.ReadString("S", "ascii"), ascii.substr(0, 32767));
  EXPECT_EQ(ini.ReadString("S", "wide"), wide.substr(0, 2047 * 2));
  EXPECT_EQ(ini.ReadString("S", "astral"), astral.substr(0, 1023 * 4)) << "a character is never split";
  EXPECT_EQ(huge.ReadString("S", "astral"), astral);
  EXPECT_EQ(huge.ReadString("S", "token"), token);
  EXPECT_EQ(ini.ReadString("S", "token").size(), 2047u);
}

// Builds a UTF-16LE file: the FF FE mark, then each code unit low byte first.
std::string Utf16LE(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t u : text) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

TEST_F(IniFileTest, FilesKeepTheirEncoding) {
  // The string is split because "a" is a hex digit and would otherwise extend the \xA7 escape.
  const std::string langFile = "C:\\Lingue\\Fran\xC3\xA7" "ais.ubl";
  struct Case {
    const char* name;
    std::string before, after;
  };
  const Case cases[] = {
      {"utf-16le", Utf16LE(u"[Settings]\r\nLangFile=C:\\Lingue\\Fran\u00E7ais.ubl\r\n"),
       Utf16LE(u"[Settings]\r\nLangFile=C:\\Lingue\\Fran\u00E7ais.ubl\r\nWidth=802\r\n")},
      {"utf-8 bom", "\xEF\xBB\xBF[Settings]\r\nLangFile=" + langFile + "\r\n",
       "\xEF\xBB\xBF[Settings]\r\nLangFile=" + langFile + "\r\nWidth=802\r\n"},
  };
  // A write must keep the file's encoding, its byte-order mark and its CRLF line ends, while reads
  // return UTF-8.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Spit(File(), c.before);
    const IniFile ini(File());
    EXPECT_EQ(ini.ReadString("settings", "langfile"), langFile);
    ini.WriteString("Settings", "Width", "802");
    EXPECT_EQ(Slurp(File()), c.after);
    EXPECT_EQ(ini.ReadString("Settings", "Width"), "802");
  }
}

TEST_F(IniFileTest, ANewFileHasNoByteOrderMark) {
  IniFile(File()).WriteString("Settings", "LangFile", "\xC3\xA7.ubl");
  // A new file gets LF line ends and the UTF-8 value as given, with no mark.
  EXPECT_EQ(Slurp(File()), "[Settings]\nLangFile=\xC3\xA7.ubl\n");
}

unsigned ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  // Keeps the special bits too, so an unexpected setuid or sticky bit fails the check; a failed
  // stat gives 0.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The store holds credentials: what a write creates is for its owner only, whatever the umask.
TEST_F(IniFileTest, NewFilesAreForTheOwnerOnly) {
  // With umask 022 a default create would give 0644; the umask is restored at once so later tests
  // are unaffected.
  const mode_t saved = ::umask(022);
  IniFile(File()).WriteString("S", "k", "v");
  ::umask(saved);
  EXPECT_EQ(ModeOf(File()), 0600u);
  // The write also leaves a lock file beside the store, held to the same mode.
  EXPECT_EQ(ModeOf(dir / "test.ini.lock"), 0600u);
}

// Files without a byte-order mark that are not UTF-8 come from the Windows profile functions, in
// the ANSI code page (1252 here): read as such and written back in it.
TEST_F(IniFileTest, AnAnsiFileIsReadAndWrittenInItsCodePage) {
  Spit(File(), "[Caff\xE8]\r\nNote=T\xE8 verde\r\n[Plain]\r\nk=v\r\n");
  const IniFile ini(File());
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Caff\xC3\xA8", "Plain"}));
  // Byte E8 decodes to "è", whose capital "È" matches case-insensitively.
  EXPECT_EQ(ini.ReadString("CAFF\xC3\x88", "note"), "T\xC3\xA8 verde");
  ini.WriteString("Caff\xC3\xA8", "Limit", "1000");
  ini.WriteString("Citt\xC3\xA0 \xE2\x82\xAC", "Service", "4");  // the euro sign is 0x80 in 1252
  // Both the added key and the new section are encoded back in 1252 and use the file's CRLF.
  EXPECT_EQ(Slurp(File()),
            "[Caff\xE8]\r\nNote=T\xE8 verde\r\nLimit=1000\r\n[Plain]\r\nk=v\r\n[Citt\xE0 \x80]\r\nService=4\r\n");
  ini.EraseSection("caff\xC3\xA8");
  EXPECT_EQ(Slurp(File()), "[Plain]\r\nk=v\r\n[Citt\xE0 \x80]\r\nService=4\r\n");
}

TEST_F(IniFileTest, DamagedFilesReadAsBestTheyCan) {
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919 + 13) % 256);
  // Lengths are given explicitly because the strings hold NUL bytes.
  const std::string cases[] = {
      garbage,
      std::string("\xFF\xFE", 2) + garbage,
      std::string("\xFF\xFE[\0S\0]\0\n\0k\0=\0v", 15),    // odd length
      std::string("\xFF\xFE\x00\xD8[\0S\0]\0", 10),       // unpaired surrogate
      std::string("\xFE\xFF\0[\0S\0]\0\n\0k\0=\0v", 16),  // big-endian
      std::string("[S]\nk=\xFF\xFE\x00v\n", 11),
      "\xEF\xBB",
  };
  // The reads only need to return without crashing or throwing; a write afterwards must still work
  // and read back.
  for (const auto& bytes : cases) {
    Spit(File(), bytes);
    const IniFile ini(File());
    (void)ini.ReadString("S", "k");
    (void)ini.ReadSections();
    ini.WriteString("S", "after", "ok");
    EXPECT_EQ(ini.ReadString("S", "after"), "ok");
  }
  // A big-endian file with its FE FF mark is decoded properly, not just survived.
  Spit(File(), std::string("\xFE\xFF\0[\0S\0]\0\n\0k\0=\0v", 16));
  EXPECT_EQ(IniFile(File()).ReadString("S", "k"), "v");
}

TEST_F(IniFileTest, AWriteIntoAMissingFolderFails) {
  const IniFile ini(dir / "missing" / "x.ini");
  EXPECT_THROW(ini.WriteString("S", "k", "v"), EIniFileException);
  // The write must not create the folder it needs.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// A failed write (here: the file size limit, standing in for a full disk) leaves the old file
// whole and no temporary file behind.
TEST_F(IniFileTest, AFailedWriteLeavesTheOldFileIntact) {
  const std::string old = "[S]\nk=old\n";
  Spit(File(), old);
  ::chmod(File().c_str(), 0640);
  // Forking keeps the size limit and the ignored signal in the child only.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignoring SIGXFSZ turns the overrun into a failing write instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      // Exit 0 means the exception was raised and 1 that the write returned normally; _exit skips
      // the test framework's exit handlers in the child.
      IniFile(File()).WriteString("S", "big", std::string(1000, 'x'));
      ::_exit(1);
    } catch (const EIniFileException&) {
      ::_exit(0);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write must raise";
  EXPECT_EQ(Slurp(File()), old);
  // Only the file and its lock remain, so the failed write removed its temporary.
  EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"test.ini", "test.ini.lock"}));

  IniFile(File()).WriteString("S", "k", "new");
  struct stat st {};
  ::stat(File().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replacement keeps the permissions";
}

TEST_F(IniFileTest, AWriteThroughASymlinkReplacesItsTarget) {
  Spit(dir / "real.ini", "[S]\nk=1\n");
  std::filesystem::create_symlink(dir / "real.ini", File());
  // Writing through the link must update the target and leave the link in place.
  IniFile(File()).WriteString("S", "k", "2");
  EXPECT_TRUE(std::filesystem::is_symlink(File()));
  EXPECT_EQ(Slurp(dir / "real.ini"), "[S]\nk=2\n");
}

TEST_F(IniFileTest, ABatchIsOneChangeOrNone) {
  Spit(File(), "[A]\nx=1\n[B]\ny=2\n");
  const IniFile ini(File());
  // Steps run in order: "[A]" goes, "C" is added, then "n" is written and "y" deleted in "B".
  ini.Apply(IniBatch().EraseSection("a").WriteString("C", "k", "v").WriteInteger("B", "n", 3).DeleteKey("B", "y"));
  EXPECT_EQ(Slurp(File()), "[B]\nn=3\n[C]\nk=v\n");

  const std::string before = Slurp(File());
  // One invalid step rejects the whole batch, including the erase before it.
  EXPECT_THROW(ini.Apply(IniBatch().EraseSection("B").WriteString("C", "bad", "line\nbreak")), EIniFileException);
  // RequireNoSection trims and ignores case, so " c " finds "C".
  EXPECT_THROW(ini.Apply(IniBatch().WriteString("D", "k", "v").RequireNoSection(" c ")), ESectionExists);
  EXPECT_EQ(Slurp(File()), before);
  try {
    ini.Apply(IniBatch().RequireNoSection("c"));
  } catch (const ESectionExists& e) {
    // The exception reports the section as the file spells it.
    EXPECT_EQ(e.Section(), "C");
  }
}

// Temporary files left by writers that were killed before their rename are removed by the next
// writer: those of processes that are gone, and any that is old.
TEST_F(IniFileTest, TheNextWriterRemovesTemporaryFilesOfDeadWriters) {
  // This child is reaped at once, so its pid names a writer that is gone.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const pid_t alive = ::fork();
  ASSERT_GE(alive, 0);
  // This child waits until it is killed, standing for a writer still running.
  if (alive == 0) {
    ::pause();
    ::_exit(0);
  }
  struct Case {
    std::string name;
    bool old;
    bool kept;
  };
  // Temporary names are the file name, ".tmp", a pid and two numbers. The gone writer's file is
  // removed, the live one's fresh file kept, its hour-old one removed, and another store's
  // temporary left alone.
  const Case cases[] = {
      {"test.ini.tmp" + std::to_string(gone) + "-0-123", false, false},
      {"test.ini.tmp" + std::to_string(alive) + "-3-456", false, true},
      {"test.ini.tmp" + std::to_string(alive) + "-4-789", true, false},
      {"other.ini.tmp" + std::to_string(gone) + "-0-1", false, true},
  };
  for (const auto& c : cases) {
    Spit(dir / c.name, "[S]\nhalf");
    if (c.old)
      std::filesystem::last_write_time(dir / c.name, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  // This write must do the cleanup; the live child is killed only afterwards, so its pid stayed
  // valid until then.
  IniFile(File()).WriteString("S", "k", "v");
  ::kill(alive, SIGKILL);
  ::waitpid(alive, nullptr, 0);
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.name), c.kept) << c.name;
}

TEST_F(IniFileTest, ConcurrentThreadsLoseNoKey) {
  constexpr int kThreads = 4, kKeys = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const IniFile ini(File());  // one object per thread, as pool tasks do
      for (int k = 0; k < kKeys; ++k) {
        // Even and odd threads share a section, so each write must re-read the file under the lock
        // to keep the other's keys.
        ini.WriteString(t % 2 ? "Odd" : "Even", "t" + std::to_string(t) + "k" + std::to_string(k), "v");
        (void)ini.ReadSections();
      }
    });
  for (auto& th : threads) th.join();
  const IniFile ini(File());
  // 4 threads by 40 keys: all 160 distinct keys must survive.
  EXPECT_EQ(ini.ReadSection("Odd").size() + ini.ReadSection("Even").size(), std::size_t{kThreads * kKeys});
}

TEST_F(IniFileTest, ConcurrentProcessesLoseNoKey) {
  constexpr int kKeys = 60;
  auto writeKeys = [&](const std::string& prefix) {
    const IniFile ini(File());
    for (int k = 0; k < kKeys; ++k) ini.WriteString("S", prefix + std::to_string(k), std::to_string(k));
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      // Any exception in the child gives exit status 1, which fails the assertion below.
      writeKeys("child");
      ::_exit(0);
    } catch (...) {
      ::_exit(1);
    }
  }
  writeKeys("parent");
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const IniFile ini(File());
  // 120 keys in all, and each writer's last value present, show neither process overwrote the
  // other's changes.
  EXPECT_EQ(ini.ReadSection("S").size(), std::size_t{2 * kKeys});
  EXPECT_EQ(ini.ReadString("S", "child59"), "59");
  EXPECT_EQ(ini.ReadString("S", "parent59"), "59");
}

}  // namespace
}  // namespace vandrel
