/*
 * Exercises the file operations end to end on a temporary folder tree. The fixture's `call` runs
 * the access check, hands the resulting scopes to the handler from the facility table, and blocks
 * until the answer arrives through a promise. Effects are then compared with the disk as
 * std::filesystem, streams or system calls see it, so a handler's own answer is not the sole
 * evidence. The `walk_by_names` switch is not part of the fixture and outlasts a test, so the two
 * tests that run under both of its settings put it back to false.
 */
#include "shell/facilities/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/config/access.h"
#include "shell/app.h"
#include "shell/beneath.h"
#include "shell/runtime.h"
#include "shell/scope.h"
#include "shell/text.h"

namespace shell::fs {
namespace {

namespace sfs = std::filesystem;

// Qualified because plain `read_file` would find the handler of this namespace first. An
// unreadable file gives the same "" as an empty one, so absence is checked with `sfs::exists`
// instead.
std::string slurp(const std::string& path) { return shell::read_file(path).value_or(""); }

// A temporary home with the app data and Studio folders; the process's path
// variables point into it for the test.
class FileFacility : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/fs-test-XXXXXX";
    root = mkdtemp(tmpl);
    home = root + "/home";
    data = home + "/.local/share/desktop.tarnwick";
    studio = home + "/Tarnwick Studio";
    // Makes `home` on the way, but not `studio`: the listing test relies on that folder being
    // missing at its start.
    sfs::create_directories(data);
    // Beside `home`, not under it: the place the tests expect to be refused, and where they look
    // for leaked writes.
    sfs::create_directories(root + "/outside");
    // $APPDATA and $APPLOCALDATA are one folder here. The config, cache, log and resource folders
    // are named but not created.
    set_path_variables({{"$HOME", home},
                        {"$APPDATA", data},
                        {"$APPLOCALDATA", data},
                        {"$APPCONFIG", home + "/.config/desktop.tarnwick"},
                        {"$APPCACHE", home + "/.cache/desktop.tarnwick"},
                        {"$APPLOG", home + "/.local/state/desktop.tarnwick/logs"},
                        {"$RESOURCE", root + "/share/tarnwick-studio"}});
    // These are the application's own rules, not rules made for the test, so a change to its
    // grants can change which calls below are refused.
    install_access_rules(studio::access::rules());
  }
  void TearDown() override {
    reset_path_variables();
    // Removes symbolic links as links, so the ones the tests leave behind are not followed.
    sfs::remove_all(root);
  }

  // Calls an operation as the bridge does for the main window's page: the
  // access check, then the handler of the facility table.
  Result call(const std::string& op, json args) {
    // A refusal here ends the call before a handler is looked up. That is why `fs.size` answers
    // with the ACL text and not with "no handler for".
    auto scopes = check_access(op, {"main", "main", true});
    if (!scopes) return std::unexpected(scopes.error());
    const Facility* facility = find_facility(op);
    if (!facility) return std::unexpected("no handler for " + op);
    // Shared with the answer callback, because `call` may give up waiting and return while the
    // handler still runs; a late answer then still finds a live promise.
    auto done = std::make_shared<std::promise<Result>>();
    auto answer = done->get_future();
    // The handler must answer once: a second `set_value` on the same promise throws.
    facility->run(shell, Args(op, std::move(args)), FacilityCall{{"main", 1}, std::move(*scopes)},
                  [done](Result r) { done->set_value(std::move(r)); });
    // Turns a handler that never answers into a failed expectation instead of a test run that
    // hangs.
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return std::unexpected("no answer in 60 s");
    return answer.get();
  }

  // Declared before `shell`, which is constructed from it. Members are destroyed in reverse order,
  // so the shell goes first.
  Runtime runtime{1, 4};
  Shell shell{nullptr, runtime, {}, {}};
  std::string root, home, data, studio;
};

TEST_F(FileFacility, TextAndBytesRoundTrip) {
  const std::string log = data + "/logs/site/run.jsonl";
  // `logs` is missing as well as `site`, so this needs `recursive`.
  ASSERT_TRUE(call("fs.mkdir", {{"path", data + "/logs/site"}, {"recursive", true}}));
  ASSERT_TRUE(call("fs.write_text_file", {{"path", log}, {"data", "{\"a\":1}\n"}}));
  ASSERT_TRUE(
      call("fs.write_text_file", {{"path", log}, {"data", "{\"b\":\"ü\"}\n"}, {"append", true}}));
  EXPECT_EQ(call("fs.read_text_file", {{"path", log}}).value(), "{\"a\":1}\n{\"b\":\"ü\"}\n");
  // The file holds 19 bytes by now (8 + 11, as ü takes two). Writing 5 without cutting the file
  // first would leave 14 old bytes behind "short", which the next check would show.
  ASSERT_TRUE(call("fs.write_text_file", {{"path", log}, {"data", "short"}}));  // whole-file write
  EXPECT_EQ(slurp(log), "short");

  std::string bytes;
  // Covers each byte value once, including NUL and sequences that are not UTF-8, so a path that
  // treated the bytes as text would damage them.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  const std::string bin = data + "/backups/b.json.gz";
  ASSERT_TRUE(call("fs.mkdir", {{"path", data + "/backups"}}));
  ASSERT_TRUE(call("fs.write_file", {{"path", bin}, {"data", base64_encode(bytes)}}));
  // Checks the disk directly before `fs.read_file` is used, so that matching mistakes in writing
  // and reading cannot cancel out.
  EXPECT_EQ(slurp(bin), bytes);
  auto read = call("fs.read_file", {{"path", bin}}).value();
  EXPECT_EQ(base64_decode(read.get<std::string>()).value(), bytes);
  // In parts: from an offset, at most a length, nothing past the end.
  auto part = [&](json args) {
    args["path"] = bin;
    return base64_decode(call("fs.read_file", args).value().get<std::string>()).value();
  };
  // With no `length` the part runs to the end: 256 - 250 leaves the 6 bytes 250 to 255.
  EXPECT_EQ(part({{"offset", 250}}), bytes.substr(250));
  EXPECT_EQ(part({{"offset", 10}, {"length", 3}}), bytes.substr(10, 3));
  EXPECT_EQ(part({{"length", 2}}), bytes.substr(0, 2));
  // An offset beyond the 256 bytes is not an error; it answers an empty part, so a reader going
  // through a file in steps can take that as the end.
  EXPECT_EQ(part({{"offset", 300}, {"length", 10}}), "");

  // Relative to a named folder.
  ASSERT_TRUE(call("fs.write_text_file",
                   {{"path", "stores/studio.json"}, {"baseDir", "AppData"}, {"data", "{}"}})
                  .error()
                  .starts_with("cannot write"));  // stores/ does not exist yet
  ASSERT_TRUE(call("fs.mkdir", {{"path", "stores"}, {"baseDir", "AppData"}}));
  // The same call as the refused one above; the missing parent folder was all that stood in its
  // way.
  ASSERT_TRUE(call("fs.write_text_file",
                   {{"path", "stores/studio.json"}, {"baseDir", "AppData"}, {"data", "{}"}}));
  EXPECT_EQ(slurp(data + "/stores/studio.json"), "{}");
}

// The hash of a file's bytes on disk: what a file written in parts is
// checked against. It equals the hash of the bytes handed over while they
// are what is on disk, and differs once one of them is not.
TEST_F(FileFacility, HashesTheBytesOnDisk) {
  // The expected digests are written out as constants, so the handler is not checked against
  // another run of its own code.
  const std::string file = data + "/backup.json.gz.part";
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string abcdef = "bef57ec7f53a6d40beb640a780a639c83bc29ac8a9816f1fc6c5c6dcd93c4721";
  ASSERT_TRUE(call("fs.write_file", {{"path", file}, {"data", base64_encode("abc")}}));
  EXPECT_EQ(call("fs.sha256", {{"path", file}}).value(), abc);
  // Bytes and text operations work on the same file: appending "def" to "abc" must give the digest
  // of "abcdef".
  ASSERT_TRUE(call("fs.write_text_file", {{"path", file}, {"data", "def"}, {"append", true}}));
  EXPECT_EQ(call("fs.sha256", {{"path", file}}).value(), abcdef);
  // Parts: at most a length, from an offset, nothing past the end.
  EXPECT_EQ(call("fs.sha256", {{"path", file}, {"length", 3}}).value(), abc);
  // Asks for 100 bytes where 3 are left; the hash covers those 3 and the call succeeds.
  EXPECT_EQ(call("fs.sha256", {{"path", file}, {"offset", 3}, {"length", 100}}).value(),
            "cb8379ac2098aa165029e3938a51da0bcecfc008fd6795f401178647f96c5b34");  // "def"
  // Offset 6 is exactly the file's size, so the answer is the digest of empty input, not an error.
  EXPECT_EQ(call("fs.sha256", {{"path", file}, {"offset", 6}}).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");  // nothing

  // A byte that changed on disk after the write: the file no longer matches.
  {
    // `in` together with `out` opens the file without emptying it. Position 1 is the 'b', so the
    // file becomes "aXcdef"; the closing brace flushes the change to the file before it is hashed.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1);
    f.put('X');
  }
  EXPECT_NE(call("fs.sha256", {{"path", file}}).value(), abcdef);
  // The changed byte lies within the first three, so the hash of that part must differ too.
  EXPECT_NE(call("fs.sha256", {{"path", file}, {"length", 3}}).value(), abc);

  // A file too large to read whole is hashed in parts, as sha256sum sees it.
  const std::string big = data + "/big.bin";
  {
    std::ofstream out(big, std::ios::binary);
    std::string block(1 << 20, '\0');
    // The pattern repeats every 251 bytes, which divides no power of two, so neighbouring parts of
    // such a size within the block start at different points of it. Parts mixed up there would
    // change the hash.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 7 + 3) % 251);
    // The `<=` adds one block past the limit: 49 blocks of 1 MiB against a limit of 48 MiB, more
    // than a whole-file read accepts.
    for (size_t written = 0; written <= kMaxFileBytes; written += block.size()) out << block;
  }
  // Filled with '?', which is no hex digit, so it cannot match a digest by accident. sha256sum
  // prints the 64 hex digits first and the file name after them.
  std::string expected(64, '?');
  {
    FILE* p = popen(("sha256sum '" + big + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(fread(expected.data(), 1, 64, p), 64u);
    pclose(p);
  }
  EXPECT_EQ(call("fs.sha256", {{"path", big}}).value(), expected);

  EXPECT_EQ(call("fs.sha256", {{"path", data}}).error(),
            "cannot hash " + data + ": it is not a file");
  EXPECT_EQ(call("fs.sha256", {{"path", data + "/missing"}}).error(),
            "cannot read " + data + "/missing: No such file or directory");
  // The file does not exist either, yet the answer is "forbidden path" and not "No such file": a
  // page learns nothing about what is present outside its scopes.
  EXPECT_EQ(call("fs.sha256", {{"path", root + "/outside/x"}}).error(),
            "forbidden path: " + root + "/outside/x");
  EXPECT_EQ(call("fs.sha256", {{"path", file}, {"offset", -1}}).error(),
            "invalid args `offset` for command `fs.sha256`: expected an offset of 0 or more");
}

TEST_F(FileFacility, ErrorsAreClear) {
  // A lone 0xE9 opens a three-byte UTF-8 sequence that never continues, so the file is not valid
  // text. The temporary stream closes at the end of the statement, before the file is read.
  std::ofstream(data + "/latin1.txt") << "caf\xe9";
  struct Case {
    const char* op;
    json args;
    std::string error;
  };
  // Exact texts, because they are what the page receives. The NUL path is built with an explicit
  // length of 4, or it would end at "/a". The `length` case asks for 50331649 bytes of a 4-byte
  // file: the limit of 50331648 applies to what is asked for, not to what the file could give.
  const Case cases[] = {
      {"fs.read_text_file",
       {{"path", data + "/missing"}},
       "cannot read " + data + "/missing: No such file or directory"},
      {"fs.read_text_file",
       {{"path", data + "/latin1.txt"}},
       "cannot read " + data + "/latin1.txt as text: it is not UTF-8"},
      {"fs.read_text_file", {{"path", data}}, "cannot read " + data + ": it is a folder"},
      {"fs.read_text_file",
       {{"path", root + "/outside/x"}},
       "forbidden path: " + root + "/outside/x"},
      {"fs.write_text_file",
       {{"path", data + "/.hidden"}, {"data", "x"}},
       "forbidden path: " + data + "/.hidden"},
      {"fs.write_text_file",
       {{"path", data + "/x"}, {"data", "x"}, {"create", false}},
       "cannot write " + data + "/x: No such file or directory"},
      {"fs.write_text_file",
       {{"path", data + "/x"}},
       "invalid args `data` for command `fs.write_text_file`: expected a string"},
      {"fs.write_file",
       {{"path", data + "/x"}, {"data", "not base64!"}},
       "invalid args `data` for command `fs.write_file`: expected Base64 text"},
      {"fs.write_file",
       {{"path", data + "/x"}, {"data", json::array({1, 2})}},
       "invalid args `data` for command `fs.write_file`: expected a string"},
      {"fs.read_file", {{"path", "relative"}}, "invalid path: not an absolute path: relative"},
      {"fs.read_file",
       {{"path", "x"}, {"baseDir", "Nowhere"}},
       "unknown directory `Nowhere`: expected AppData, AppConfig, AppLocalData, AppCache, "
       "AppLog, Resource, Home, Data, LocalData, Config, Cache, State, Temp, Runtime, Desktop, "
       "Document, Download, Picture, Audio, Video, Public or Template"},
      {"fs.read_file", {{"path", std::string("/a\0b", 4)}}, "invalid path: it contains a NUL byte"},
      {"fs.read_file",
       {{"path", data + "/latin1.txt"}, {"offset", -1}},
       "invalid args `offset` for command `fs.read_file`: expected an offset of 0 or more"},
      {"fs.read_file",
       {{"path", data + "/latin1.txt"}, {"length", int64_t{kMaxFileBytes} + 1}},
       "invalid args `length` for command `fs.read_file`: expected a length from 0 to " +
           std::to_string(kMaxFileBytes)},
      {"fs.read_file",
       {{"path", data}, {"offset", 0}},
       "cannot read " + data + " in parts: it is not a file"},
      {"fs.mkdir", {{"path", data}}, "cannot create the folder " + data + ": File exists"},
      {"fs.remove",
       {{"path", data + "/missing"}},
       "cannot remove " + data + "/missing: No such file or directory"},
      {"fs.size", {{"path", data + "/x"}}, "Command fs.size not allowed by ACL"},
  };
  for (const Case& c : cases) {
    auto r = call(c.op, c.args);
    ASSERT_FALSE(r) << c.op << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.error) << c.op;
  }
  EXPECT_FALSE(sfs::exists(data + "/.hidden"));
  // Four refused writes named this path: `create` false, no `data`, bad Base64, and an array as
  // `data`. None may leave even an empty file.
  EXPECT_FALSE(sfs::exists(data + "/x"));
  // Granted, with no handler: the bridge answers them as not available.
  for (const char* op : {"fs.open", "fs.watch"}) EXPECT_EQ(find_facility(op), nullptr) << op;
}

TEST_F(FileFacility, TooLargeToHoldIsRefused) {
  const std::string big = data + "/big.bin";
  { std::ofstream(big).flush(); }
  // The leading `::` picks the system call over this namespace's handler. It extends the empty
  // file to one byte over the limit without writing any data.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxFileBytes) + 1), 0);  // sparse
  auto r = call("fs.read_file", {{"path", big}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), big + " is too large to hold in memory (" +
                           std::to_string(kMaxFileBytes + 1) + " bytes; the limit is " +
                           std::to_string(kMaxFileBytes) + ")");
  // Its end, read as a part.
  auto tail = call("fs.read_file", {{"path", big}, {"offset", int64_t{kMaxFileBytes} - 1}});
  ASSERT_TRUE(tail) << tail.error();
  EXPECT_EQ(base64_decode(tail->get<std::string>()).value(), std::string(2, '\0'));
}

TEST_F(FileFacility, FoldersListingMetadataAndRemoval) {
  // A missing path inside the scope is a plain false, while a path through a link is an error (see
  // `NoOperationGoesThroughALink`).
  ASSERT_TRUE(call("fs.exists", {{"path", studio}}).value() == false);
  ASSERT_TRUE(call("fs.mkdir", {{"path", studio + "/site/.tarnwick/notes"}, {"recursive", true}}));
  // With `recursive` an existing folder counts as success; without it the same request fails with
  // "File exists", as `ErrorsAreClear` checks.
  ASSERT_TRUE(call("fs.mkdir", {{"path", studio}, {"recursive", true}}));  // exists: fine
  EXPECT_EQ(call("fs.exists", {{"path", studio}}).value(), true);
  ASSERT_TRUE(call("fs.write_text_file",
                   {{"path", studio + "/site/.tarnwick/notes/n.md"}, {"data", "hi"}}));
  // Hidden names are accepted under the studio folder, whereas `ErrorsAreClear` expects one
  // directly in the app data folder to be refused.
  ASSERT_TRUE(call("fs.write_text_file", {{"path", studio + "/.hidden-here"}, {"data", ""}}));
  // A relative target is resolved from the folder holding the link, so this points to
  // `studio`/site.
  sfs::create_symlink("site", studio + "/link");

  auto list = call("fs.read_dir", {{"path", studio}}).value();
  // JSON arrays compare in order, so the listing must come sorted by name. The link is reported as
  // a link alone, not as the folder it leads to.
  EXPECT_EQ(list, json::parse(R"([
    {"name": ".hidden-here", "isDirectory": false, "isFile": true, "isSymlink": false},
    {"name": "link", "isDirectory": false, "isFile": false, "isSymlink": true},
    {"name": "site", "isDirectory": true, "isFile": false, "isSymlink": false}])"));

  auto st = call("fs.stat", {{"path", studio + "/site/.tarnwick/notes/n.md"}}).value();
  EXPECT_EQ(st["size"], 2);
  EXPECT_EQ(st["isFile"], true);
  EXPECT_EQ(st["isDirectory"], false);
  // `struct` is needed because `stat` alone names a function here; the call below takes `::` for
  // the same reason.
  struct stat real;
  ASSERT_EQ(::stat((studio + "/site/.tarnwick/notes/n.md").c_str(), &real), 0);
  // Nanoseconds are cut down to whole milliseconds, not rounded: 5 s and 1999999 ns give 5001.
  EXPECT_EQ(st["mtime"].get<int64_t>(),
            static_cast<int64_t>(real.st_mtim.tv_sec) * 1000 + real.st_mtim.tv_nsec / 1000000);
  EXPECT_EQ(call("fs.stat", {{"path", studio + "/link"}}).error(),
            "forbidden path: " + studio + "/link");
  EXPECT_EQ(call("fs.lstat", {{"path", studio + "/link"}}).value()["isSymlink"], true);

  auto not_empty = call("fs.remove", {{"path", studio + "/site"}});
  ASSERT_FALSE(not_empty);
  EXPECT_EQ(not_empty.error(), "cannot remove " + studio + "/site: Directory not empty");
  // Removed while `site` still exists, so the next check can show that the target survived.
  ASSERT_TRUE(call("fs.remove", {{"path", studio + "/link"}}));  // the link, not the folder
  EXPECT_TRUE(sfs::exists(studio + "/site/.tarnwick/notes/n.md"));
  ASSERT_TRUE(call("fs.remove", {{"path", studio + "/site"}, {"recursive", true}}));
  EXPECT_FALSE(sfs::exists(studio + "/site"));
}

// No operation goes through a link below a scope's folder: not to a file or
// folder outside, not to a place inside either; a link itself can be looked
// at (lstat, a listing), renamed and removed.
TEST_F(FileFacility, NoOperationGoesThroughALink) {
  std::ofstream(root + "/outside/secret") << "s";
  sfs::create_directories(studio + "/site");
  std::ofstream(studio + "/site/a") << "inside";
  sfs::create_symlink(root + "/outside", studio + "/out");            // a folder outside
  sfs::create_symlink(root + "/outside/secret", studio + "/secret");  // a file outside
  // The target does not exist: a write that followed this link would create it, which the count of
  // entries in `outside` further down would reveal.
  sfs::create_symlink(root + "/outside/new", data + "/dangling");     // would create outside
  sfs::create_symlink("site", studio + "/to-site");                   // a folder inside
  const std::string out = studio + "/out", file = studio + "/secret";
  struct Case {
    std::string op;
    json args;
    std::string path;  // the one the refusal names
  };
  // For rename and copy the refusal names whichever end runs through the link, even when the other
  // end is fine. `fs.lstat` is refused here because its link is in the middle of the path, not at
  // its end. The last two cases stay inside the scope and are refused all the same.
  const std::vector<Case> cases = {
      {"fs.read_text_file", {{"path", file}}, file},
      {"fs.read_text_file", {{"path", out + "/secret"}}, out + "/secret"},
      {"fs.read_file", {{"path", file}}, file},
      {"fs.read_file", {{"path", file}, {"offset", 0}, {"length", 1}}, file},
      {"fs.sha256", {{"path", file}}, file},
      {"fs.sha256", {{"path", out + "/secret"}}, out + "/secret"},
      {"fs.write_text_file", {{"path", file}, {"data", "x"}}, file},
      {"fs.write_text_file", {{"path", out + "/new"}, {"data", "x"}}, out + "/new"},
      {"fs.write_file", {{"path", data + "/dangling"}, {"data", "eA=="}}, data + "/dangling"},
      {"fs.write_text_file", {{"path", file}, {"data", "x"}, {"append", true}}, file},
      {"fs.exists", {{"path", out + "/secret"}}, out + "/secret"},
      {"fs.exists", {{"path", file}}, file},
      {"fs.stat", {{"path", file}}, file},
      {"fs.lstat", {{"path", out + "/secret"}}, out + "/secret"},
      {"fs.read_dir", {{"path", out}}, out},
      {"fs.mkdir", {{"path", out + "/made"}}, out + "/made"},
      {"fs.mkdir", {{"path", out + "/made/deeper"}, {"recursive", true}}, out + "/made/deeper"},
      {"fs.remove", {{"path", out + "/secret"}}, out + "/secret"},
      {"fs.rename",
       {{"oldPath", out + "/secret"}, {"newPath", studio + "/taken"}},
       out + "/secret"},
      {"fs.rename", {{"oldPath", studio + "/site/a"}, {"newPath", out + "/a"}}, out + "/a"},
      {"fs.copy_file", {{"fromPath", file}, {"toPath", studio + "/copy"}}, file},
      {"fs.copy_file",
       {{"fromPath", studio + "/site/a"}, {"toPath", out + "/copy"}},
       out + "/copy"},
      {"fs.truncate", {{"path", file}}, file},
      {"fs.read_text_file", {{"path", studio + "/to-site/a"}}, studio + "/to-site/a"},
      {"fs.write_text_file",
       {{"path", studio + "/to-site/b"}, {"data", "x"}},
       studio + "/to-site/b"},
  };
  // Both ways of walking a path must give the same refusals. The second pass can reuse the same
  // tree because a refused call changes nothing on disk.
  for (bool by_names : {false, true}) {
    walk_by_names(by_names);
    for (const Case& c : cases) {
      auto r = call(c.op, c.args);
      ASSERT_FALSE(r) << c.op << " " << c.args.dump();
      EXPECT_EQ(r.error(), "forbidden path: " + c.path) << c.op << " " << c.args.dump();
    }
  }
  walk_by_names(false);
  EXPECT_EQ(slurp(root + "/outside/secret"), "s");
  // The one entry is `secret`; a leaked `new`, `made`, `copy` or `a` would raise the count.
  EXPECT_EQ(std::distance(sfs::directory_iterator(root + "/outside"), sfs::directory_iterator{}),
            1);
  EXPECT_EQ(slurp(studio + "/site/a"), "inside");
  EXPECT_FALSE(sfs::exists(studio + "/copy"));
  EXPECT_FALSE(sfs::exists(studio + "/site/b"));

  // The links themselves.
  EXPECT_EQ(call("fs.lstat", {{"path", file}}).value()["isSymlink"], true);
  ASSERT_TRUE(call("fs.rename", {{"oldPath", file}, {"newPath", studio + "/moved"}}));
  EXPECT_TRUE(sfs::is_symlink(studio + "/moved"));
  // Even with `recursive`, a link to a folder is unlinked and not descended into, so `secret`
  // outside must survive.
  ASSERT_TRUE(call("fs.remove", {{"path", out}, {"recursive", true}}));
  // `symlink_status` looks at the link itself; a plain `exists` follows it and would also say
  // false for a link left dangling.
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(out)));
  EXPECT_TRUE(sfs::exists(root + "/outside/secret"));
  // A link may not take a scope's folder's place.
  sfs::rename(studio, data + "/studio-away");
  auto into = call("fs.rename", {{"oldPath", data + "/dangling"}, {"newPath", studio}});
  ASSERT_FALSE(into);
  EXPECT_EQ(into.error(), "forbidden path: " + studio);
}

// A folder swapped back and forth with a link to a folder outside, by the
// page's own renames, while several readers, writers, listers and removers
// work inside it: nothing is ever read, written, listed or removed outside.
TEST_F(FileFacility, ARenameRaceReachesNothingOutside) {
  const std::string outside = root + "/outside", race = studio + "/race";
  // Each outside file catches one kind of leak: `secret` by its text in a read, `victim` by being
  // overwritten or removed, `only-outside` by turning up in a listing.
  std::ofstream(outside + "/secret") << "outside";
  std::ofstream(outside + "/victim") << "outside";
  std::ofstream(outside + "/only-outside") << "outside";
  sfs::create_directories(race);
  std::ofstream(race + "/secret") << "inside";
  sfs::create_symlink(outside, studio + "/away");
  for (bool by_names : {false, true}) {
    walk_by_names(by_names);
    std::atomic<bool> done{false};
    std::atomic<int> leaked{0}, worked{0};
    std::vector<std::thread> workers;
    for (int k = 0; k < 3; ++k) {
      // Workers share the fixture but each `call` has its own promise. Refusals and missing files
      // are expected while the folder is swapped, so a failed read counts as neither a leak nor
      // work.
      workers.emplace_back([&] {  // reader
        while (!done) {
          auto r = call("fs.read_text_file", {{"path", race + "/secret"}});
          if (r && *r != "inside") ++leaked;
          if (r) ++worked;
        }
      });
      // `k` is captured by value because the loop changes it while the thread runs; the rest is
      // shared by reference and lives until the join.
      workers.emplace_back([&, k] {  // writer
        for (int i = 0; !done; ++i) {
          if (call("fs.write_text_file",
                   {{"path", race + "/w" + std::to_string(k)}, {"data", "x"}}))
            ++worked;
          // The same name exists outside, so a write that slipped through the link would change
          // that file's text. The remover below aims at it too.
          call("fs.write_text_file", {{"path", race + "/victim"}, {"data", "inside"}});
        }
      });
    }
    workers.emplace_back([&] {  // lister and remover
      while (!done) {
        auto list = call("fs.read_dir", {{"path", race}});
        if (list && list->dump().find("only-outside") != std::string::npos) ++leaked;
        call("fs.remove", {{"path", race + "/victim"}});
      }
    });
    // In each round the folder is parked, the link takes its name, the link goes back to `away`,
    // and the folder returns. Every round therefore starts from the same layout, and `race` is by
    // turns a folder, missing, and a link.
    for (int round = 0; round < 1000; ++round) {  // the swapper
      call("fs.rename", {{"oldPath", race}, {"newPath", studio + "/parked"}});
      call("fs.rename", {{"oldPath", studio + "/away"}, {"newPath", race}});
      call("fs.rename", {{"oldPath", race}, {"newPath", studio + "/away"}});
      call("fs.rename", {{"oldPath", studio + "/parked"}, {"newPath", race}});
    }
    done = true;
    for (auto& t : workers) t.join();
    EXPECT_EQ(leaked.load(), 0) << (by_names ? "name by name" : "openat2");
    // Without this the test would pass if every call were refused and nothing had been put to the
    // proof.
    EXPECT_GT(worked.load(), 0);
    EXPECT_EQ(slurp(outside + "/secret"), "outside");
    EXPECT_EQ(slurp(outside + "/victim"), "outside");
    // Still three entries: no `w0` to `w2` was created outside, and none of the originals was
    // removed.
    EXPECT_EQ(std::distance(sfs::directory_iterator(outside), sfs::directory_iterator{}), 3);
  }
  walk_by_names(false);
}

TEST_F(FileFacility, RenameCopyAndTruncate) {
  ASSERT_TRUE(call("fs.write_text_file", {{"path", data + "/a.tmp"}, {"data", "hello"}}));
  ASSERT_TRUE(call("fs.rename", {{"oldPath", data + "/a.tmp"}, {"newPath", data + "/a.json"}}));
  ASSERT_TRUE(call("fs.copy_file", {{"fromPath", data + "/a.json"}, {"toPath", data + "/b.json"}}));
  // Cuts the copy to its first two bytes. The checks below find "hello" still in the source, so
  // the copy is a file of its own and not a second name for the same one.
  ASSERT_TRUE(call("fs.truncate", {{"path", data + "/b.json"}, {"len", 2}}));
  EXPECT_FALSE(sfs::exists(data + "/a.tmp"));
  EXPECT_EQ(slurp(data + "/a.json"), "hello");
  EXPECT_EQ(slurp(data + "/b.json"), "he");
}

}  // namespace
}  // namespace shell::fs
