/*
 * Runs the folder functions against real files in temporary homes. The path checks and the
 * migration run in the test process itself, while a move to the Trash goes through
 * `Home::trash_in_child`, which starts this program a second time. The initialiser of
 * `trash_child` recognises that start by its environment, makes the move, writes the answer to
 * standard output and exits. The tests then compare that answer and look at what is left in the
 * workspace and in the Trash.
 */
#include "app/workspace/folders.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdio>

#include "shell/runner.h"
#include "tests/native/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// GIO keeps the first home and data folders it sees for the whole process,
// so each move to the Trash runs in a child: this test program started again
// with STUDIO_TRASH_CHILD set, which does the one move (in the HOME it was
// given) and exits before any test runs.
[[maybe_unused]] const bool trash_child = [] {
  // This runs among the static initialisers, ahead of main, so the variable decides which of the
  // two roles the process has; an ordinary run gets false and goes on to the tests.
  const char* op = std::getenv("STUDIO_TRASH_CHILD");
  if (!op) return false;
  // Must be set whenever the operation is, since a string can't be built from null;
  // `trash_in_child` sets both together.
  std::string path = std::getenv("STUDIO_TRASH_PATH");
  auto home = scripts::home_folder();
  // "note-failing": a note whose element screenshot can't be moved.
  auto failing = [](const std::string& p) -> std::expected<void, std::string> {
    // The note moves first and its screenshots follow in sorted order, so when this one fails the
    // note and `-after.png` are already in the Trash and `-window.png` hasn't been tried.
    if (p.ends_with("-element.png")) return std::unexpected(std::string("Permission denied"));
    return scripts::move_to_trash(p);
  };
  // Every operation other than `script` and `note` ends in the failing move, which takes the
  // targets unchecked and so needs the path of an acceptable note.
  auto moved = std::string(op) == "script" ? scripts::trash_script(path, home)
               : std::string(op) == "note"
                   ? scripts::trash_note(path, home)
                   : scripts::trash(*scripts::note_targets(path, home), failing);
  std::fputs(moved ? "moved" : moved.error().c_str(), stdout);
  // `_exit` doesn't flush stdio, so without this the answer could be lost in the buffer.
  std::fflush(stdout);
  ::_exit(0);
}();

// A temporary home with a Studio folder.
struct Home {
  // Declared first because `root` and `trash` are built from it.
  TempDir home;
  fs::path root = home.path / "Tarnwick Studio";
  fs::path trash = home.path / ".local/share/Trash/files";
  Home() { fs::create_directories(root); }

  // Moves `path` to the Trash in a child process; its answer.
  std::string trash_in_child(const std::string& op, const fs::path& path) {
    shell::Spawn spawn;
    // The link names the running binary, so the child is this same program whatever the working
    // folder is.
    spawn.program = fs::read_symlink("/proc/self/exe").string();
    // HOME and the data folder both point into the temporary home. GLib prefers XDG_DATA_HOME to
    // HOME, so an inherited value would send the files to a different Trash.
    spawn.set = {{"STUDIO_TRASH_CHILD", op},
                 {"STUDIO_TRASH_PATH", path.string()},
                 {"HOME", home.str()},
                 {"XDG_DATA_HOME", (home.path / ".local/share").string()}};
    shell::Run run = shell::run_program(spawn);
    // A refusal is no failed run: the child still exits with 0 and its text is the answer.
    EXPECT_TRUE(run.ok()) << run.err;
    return run.out;
  }
};

TEST(WorkspaceFolders, ChecksTheScriptFolder) {
  Home h;
  TempDir outside;
  auto script = [&](const fs::path& dir) { write_file(dir / "tarnwick.json", "{}\n"); };
  script(h.root / "shop" / "cart");
  // This folder, the Studio folder and `deeper` get a tarnwick.json too, so that only their depth
  // can refuse them.
  script(h.root / "shop");
  script(h.root);
  script(h.root / "shop" / "cart" / "deeper");
  fs::create_directories(h.root / "shop" / "odd" / "tarnwick.json");
  fs::create_directories(h.root / "shop" / "plain");
  script(outside.path / "away");
  // The link stands at the right depth and leads to a folder with a tarnwick.json, so it is
  // refused only because links are resolved before the comparison.
  fs::create_symlink(outside.path / "away", h.root / "shop" / "linked");

  const std::string refusal = "That isn't a script's folder.";
  std::string cart = (h.root / "shop" / "cart").string();
  struct Case {
    std::string name, path, want;
  } cases[] = {
      {"a script folder", cart, cart},
      {"reached through ..", (h.root / "shop" / "plain" / ".." / "cart").string(), cart},
      {"a link pointing outside", (h.root / "shop" / "linked").string(), refusal},
      {"the Studio folder", h.root.string(), refusal},
      {"a site folder", (h.root / "shop").string(), refusal},
      {"three levels deep", (h.root / "shop" / "cart" / "deeper").string(), refusal},
      {"tarnwick.json is a folder", (h.root / "shop" / "odd").string(), refusal},
      {"no tarnwick.json", (h.root / "shop" / "plain").string(), refusal},
      {"missing", (h.root / "shop" / "gone").string(), refusal},
      {"outside", (outside.path / "away").string(), refusal},
  };
  for (const auto& c : cases) {
    auto got = scripts::checked_script(c.path, h.home.str());
    // The path or the error text, whichever came back, is compared with the one expected string.
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.name;
  }
  EXPECT_EQ(scripts::checked_script(cart, std::nullopt).error(), "unknown path");
  // `outside` exists but holds no Studio folder, so the root can't be resolved and even a good
  // script path is refused.
  EXPECT_EQ(scripts::checked_script(cart, outside.str()).error(), refusal);  // no Studio folder
}

TEST(WorkspaceFolders, ChecksTheNoteFile) {
  Home h;
  fs::path day = h.root / "shop" / "notes" / "2026-10-08";
  write_file(day / "120000-abcd.json", "{}");
  write_file(h.root / "shop" / "notes" / "README.md", "# Review notes\n");
  // Five characters, the longest name the length test still refuses.
  write_file(day / ".json", "{}");
  // The right depth and a good name, with only the second part differing from `notes`.
  write_file(h.root / "shop" / "other" / "2026-10-08" / "120000-abcd.json", "{}");
  write_file(day / "deeper" / "120000-abcd.json", "{}");
  fs::create_directories(day / "folder.json");

  const std::string refusal = "That isn't a review note.";
  struct Case {
    std::string name;
    fs::path path;
  } refused[] = {
      {"the README", h.root / "shop" / "notes" / "README.md"},
      {"a bare .json", day / ".json"},
      {"not under notes", h.root / "shop" / "other" / "2026-10-08" / "120000-abcd.json"},
      {"too deep", day / "deeper" / "120000-abcd.json"},
      {"a folder", day / "folder.json"},
      {"missing", day / "120000-zzzz.json"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(scripts::note_targets(c.path.string(), h.home.str()).error(), refusal) << c.name;
  EXPECT_EQ(scripts::note_targets((day / "120000-abcd.json").string(), std::nullopt).error(),
            "unknown path");
}

TEST(WorkspaceFolders, MovesANoteWithItsScreenshotsToTheTrash) {
  Home h;
  fs::path day = h.root / "shop" / "notes" / "2026-10-08";
  // The last three must stay: `120000-abcde` is another note whose id only begins the same, and
  // `120000-abcd.png` has no dash after the stem.
  for (std::string name :
       {"120000-abcd.json", "120000-abcd-window.png", "120000-abcd-element.png",
        "120000-abcd-after.png", "120000-abcde.json", "120000-abcde-window.png", "120000-abcd.png"})
    write_file(day / name, name);
  // Reached through a link to the notes folder: both sides are canonical.
  TempDir elsewhere;
  fs::create_directory_symlink(h.root / "shop" / "notes", elsewhere.path / "notes");

  EXPECT_EQ(h.trash_in_child("note", elsewhere.path / "notes" / "2026-10-08" / "120000-abcd.json"),
            "moved");
  // The Trash was empty before, so the files keep their own names in it.
  for (std::string gone : {"120000-abcd.json", "120000-abcd-window.png", "120000-abcd-element.png",
                           "120000-abcd-after.png"}) {
    EXPECT_FALSE(fs::exists(day / gone)) << gone;
    EXPECT_TRUE(fs::exists(h.trash / gone)) << gone;
  }
  for (std::string kept : {"120000-abcde.json", "120000-abcde-window.png", "120000-abcd.png"})
    EXPECT_TRUE(fs::exists(day / kept)) << kept;

  EXPECT_EQ(h.trash_in_child("note", h.root / "shop" / "notes" / "README.md"),
            "That isn't a review note.");
}

TEST(WorkspaceFolders, PutsANotesFilesBackWhenOneOfThemCantBeMoved) {
  Home h;
  fs::path day = h.root / "shop" / "notes" / "2026-10-08";
  // Listed in the order they are moved: the note, then the screenshots sorted by name.
  const std::vector<std::string> files = {"120000-abcd.json", "120000-abcd-after.png",
                                          "120000-abcd-element.png", "120000-abcd-window.png"};
  for (const auto& name : files) write_file(day / name, name);
  // Something of the same name already in the Trash stays there.
  fs::path info = h.home.path / ".local/share/Trash/info";
  // The older entry holds the note's name and records the same path. The new one therefore gets
  // another name, and only the listing made before the move tells the two apart.
  write_file(h.trash / "120000-abcd.json", "older");
  write_file(info / "120000-abcd.json.trashinfo",
             "[Trash Info]\nPath=" + (day / "120000-abcd.json").string() +
                 "\nDeletionDate=2026-01-01T00:00:00\n");

  EXPECT_EQ(h.trash_in_child("note-failing", day / "120000-abcd.json"),
            "Couldn't move it to the Trash: Permission denied");
  for (const auto& name : files) {
    EXPECT_TRUE(fs::exists(day / name)) << name;
    // Each file was written with its own name as its content, so the older entry put back in the
    // note's place would show here.
    EXPECT_EQ(testing_support::read_file(day / name), name);
  }
  // Files and info entries are gathered in one list: just the older pair may remain, and an info
  // file forgotten by the put-back would appear as a third name.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(h.trash)) left.push_back(e.path().filename());
  for (const auto& e : fs::directory_iterator(info)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"120000-abcd.json", "120000-abcd.json.trashinfo"}));
  EXPECT_EQ(testing_support::read_file(h.trash / "120000-abcd.json"), "older");
}

TEST(WorkspaceFolders, MovesAScriptFolderToTheTrash) {
  Home h;
  fs::path cart = h.root / "shop" / "cart";
  write_file(cart / "tarnwick.json", "{}\n");
  // A nested file shows that the folder moves with all it holds.
  write_file(cart / "src" / "main.js", "console.log(1)\n");
  EXPECT_EQ(h.trash_in_child("script", cart), "moved");
  EXPECT_FALSE(fs::exists(cart));
  EXPECT_TRUE(fs::exists(h.trash / "cart" / "src" / "main.js"));
  EXPECT_TRUE(fs::exists(h.root / "shop"));
  EXPECT_EQ(h.trash_in_child("script", h.root / "shop"), "That isn't a script's folder.");
}

TEST(WorkspaceFolders, RenamesTheOldWorkspaceOnce) {
  TempDir home;
  fs::path old_dir = home.path / "Tarnwick Scripts";
  fs::path new_dir = home.path / "Tarnwick Studio";
  // An expected that holds an error equals no value, so this comparison also fails when the call
  // answers an error.
  EXPECT_EQ(scripts::migrate_workspace(home.str()), false);  // nothing to rename

  write_file(old_dir / "shop" / "cart" / "tarnwick.json", "{}");
  EXPECT_EQ(scripts::migrate_workspace(home.str()), true);
  EXPECT_TRUE(fs::exists(new_dir / "shop" / "cart" / "tarnwick.json"));
  EXPECT_FALSE(fs::exists(old_dir));
  // The first rename took the old folder away, so a second call finds nothing to do.
  EXPECT_EQ(scripts::migrate_workspace(home.str()), false);

  // Both there (an empty Studio folder included): nothing moves.
  write_file(old_dir / "left.txt", "x");
  fs::remove_all(new_dir);
  fs::create_directory(new_dir);
  EXPECT_EQ(scripts::migrate_workspace(home.str()), false);
  EXPECT_TRUE(fs::exists(old_dir / "left.txt"));
  EXPECT_TRUE(fs::is_empty(new_dir));

  // The old name a plain file, or the new name a dangling link.
  fs::remove_all(old_dir);
  fs::remove_all(new_dir);
  write_file(old_dir, "not a folder");
  EXPECT_EQ(scripts::migrate_workspace(home.str()), false);
  fs::remove(old_dir);
  fs::create_directory(old_dir);
  // A check that follows links would find nothing at this name; the link itself still counts as
  // taking it.
  fs::create_symlink(home.path / "nowhere", new_dir);
  EXPECT_EQ(scripts::migrate_workspace(home.str()), false);
  EXPECT_TRUE(fs::exists(old_dir));

  EXPECT_EQ(scripts::migrate_workspace(std::nullopt).error(), "unknown path");
}

}  // namespace
