/*
 * Carries out the page's file operations within the scopes of each call. The public functions pass
 * the work to `spawn_blocking` with copies of the arguments and scopes, and the Result goes to the
 * answer callback. Paths first become a `Named`, admitted by `check_path`, and are then resolved
 * to a `Place`, an open folder and a name in it. No object is opened before its path is admitted.
 * A link in the object's place is refused, except where the entry itself is meant, as in lstat,
 * remove and rename.
 */
#include "shell/facilities/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "shell/access.h"
#include "shell/app.h"
#include "shell/beneath.h"
#include "shell/facilities/path.h"
#include "shell/runtime.h"
#include "shell/scope.h"
#include "shell/text.h"

namespace shell::fs {

namespace {

// `err` defaults to errno at the moment of the call, before the body builds strings that might
// change it. Code that makes other calls after the failure has to save the number and pass it, as
// `do_read_dir` does.
std::string sys_error(std::string_view what, const std::string& path, int err = errno) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

std::string forbidden(const std::string& path) { return "forbidden path: " + path; }

// A path a call names under `key`: made absolute from `baseDir`, checked
// against the scopes, and the text as the page gave it, for messages.
struct Named {
  std::string given;
  AdmittedPath admitted;
};

// A relative path is joined to its base folder before the scope check, so the scopes judge the
// full path: with a base folder of /home/u, `a/b.txt` is checked as /home/u/a/b.txt. An absolute
// path ignores the base.
std::expected<Named, std::string> named_path(const Args& args, std::string_view key,
                                             const ScopeSet& scopes) {
  SHELL_TRY(given, args.text(key));
  SHELL_TRY(base, args.opt_text("baseDir"));
  // System calls end a path at its first NUL, so the path checked and the path used would differ.
  if (given.find('\0') != std::string::npos)
    return std::unexpected("invalid path: it contains a NUL byte");
  std::string path = given;
  if (base && !given.starts_with('/')) {
    SHELL_TRY(folder, path::named_folder(*base));
    path = folder + "/" + given;
  }
  SHELL_TRY(admitted, check_path(path, scopes, global_scope("fs")));
  return Named{path, std::move(admitted)};
}

// The place of a named path, or the operation's error: "forbidden path"
// for a link on the way, else `what` with the system's reason.
std::expected<Place, std::string> reach(const Named& n, std::string_view what,
                                        const std::string* subject = nullptr) {
  auto place = place_of(n.admitted);
  if (place) return std::move(*place);
  if (place.error().link) return std::unexpected(forbidden(n.given));
  return std::unexpected(sys_error(what, subject ? *subject : n.given, place.error().error));
}

// The error of a call on the object itself: a link in its place (ELOOP
// from O_NOFOLLOW) is outside what the scope admits.
std::string failed(std::string_view what, const Named& n, const std::string& subject,
                   int err = errno) {
  return err == ELOOP ? forbidden(n.given) : sys_error(what, subject, err);
}

// A missing key and an explicit null both give `otherwise`; other values go to `args.boolean`, and
// its error is passed on.
std::expected<bool, std::string> flag(const Args& args, std::string_view key, bool otherwise) {
  if (!args.raw().contains(key) || args.raw()[key].is_null()) return otherwise;
  return args.boolean(key);
}

std::string too_large(const std::string& path, uint64_t size) {
  return path + " is too large to hold in memory (" + std::to_string(size) +
         " bytes; the limit is " + std::to_string(kMaxFileBytes) + ")";
}

// The object opened as a file or folder, refusing a link in its place;
// errors name `subject` (the path, or both paths of a copy).
std::expected<Fd, std::string> open_named(const Named& n, std::string_view what, int flags,
                                          mode_t mode = 0, const std::string* subject = nullptr) {
  SHELL_TRY(place, reach(n, what, subject));
  Fd f(open_at(place, flags, mode));
  if (!f) return std::unexpected(failed(what, n, subject ? *subject : n.given));
  return f;
}

// Reads to the end of the file and does not stop at the size from `fstat`, because the file may
// grow and a pipe has no useful size. The limit is tested before memory is reserved and again for
// each block; exactly kMaxFileBytes is still allowed.
std::expected<std::string, std::string> read_whole(const Named& n) {
  const std::string& path = n.given;
  SHELL_TRY(f, open_named(n, "cannot read", O_RDONLY));
  struct stat st;
  if (fstat(f.get(), &st) != 0) return std::unexpected(sys_error("cannot read", path));
  if (S_ISDIR(st.st_mode)) return std::unexpected("cannot read " + path + ": it is a folder");
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxFileBytes)
    return std::unexpected(too_large(path, static_cast<uint64_t>(st.st_size)));
  std::string data;
  data.reserve(S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0);
  char buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(f.get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(sys_error("cannot read", path));
    if (r == 0) break;
    if (data.size() + static_cast<size_t>(r) > kMaxFileBytes)
      return std::unexpected(too_large(path, data.size() + static_cast<size_t>(r)));
    data.append(buf, static_cast<size_t>(r));
  }
  return data;
}

// At most `length` bytes of a regular file from `offset` (fewer at its end):
// a file too large to hold is read in parts.
std::expected<std::string, std::string> read_part(const Named& n, uint64_t offset, size_t length) {
  const std::string& path = n.given;
  SHELL_TRY(f, open_named(n, "cannot read", O_RDONLY));
  struct stat st;
  if (fstat(f.get(), &st) != 0) return std::unexpected(sys_error("cannot read", path));
  if (!S_ISREG(st.st_mode))
    return std::unexpected("cannot read " + path + " in parts: it is not a file");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // For a file of 10 bytes, offset 8 and length 5 give min(5, 10 - 8) = 2 bytes. An offset at or
  // past the end is handled first, as the unsigned subtraction would wrap round to a huge number.
  std::string data(offset >= size ? 0 : std::min<uint64_t>(length, size - offset), '\0');
  size_t done = 0;
  // `pread` may return less than asked, so the loop goes on from `done`. If the file shrinks
  // meanwhile, the resize below removes the unfilled zeros.
  while (done < data.size()) {
    ssize_t r =
        ::pread(f.get(), data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(sys_error("cannot read", path));
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  data.resize(done);
  return data;
}

std::expected<void, std::string> write_whole(const Named& n, std::string_view data, bool append,
                                             bool create) {
  // Tested before the open, because O_TRUNC already empties the file: data that is too large
  // leaves the old contents in place.
  if (data.size() > kMaxFileBytes) return std::unexpected(too_large(n.given, data.size()));
  int flags = O_WRONLY | (append ? O_APPEND : O_TRUNC) | (create ? O_CREAT : 0);
  SHELL_TRY(f, open_named(n, "cannot write", flags, 0644));
  if (auto w = write_all(f.get(), data); !w)
    return std::unexpected(sys_error("cannot write", n.given, w.error()));
  // Some file systems report a failed write only on closing, so the result counts. `release` hands
  // the descriptor over, so `f` does not close it again.
  if (::close(f.release()) != 0) return std::unexpected(sys_error("cannot write", n.given));
  return {};
}

Result do_read_text_file(const Args& args, const ScopeSet& scopes) {
  SHELL_TRY(n, named_path(args, "path", scopes));
  SHELL_TRY(data, read_whole(n));
  // This check also rejects NUL bytes, although they are legal UTF-8. Text that is not UTF-8 would
  // make nlohmann::json throw by default when the answer is serialised.
  if (!g_utf8_validate_len(data.data(), data.size(), nullptr))
    return std::unexpected("cannot read " + n.given + " as text: it is not UTF-8");
  return json(std::move(data));
}

// Without `offset` and `length` the whole file is returned, or an error if it is above the limit.
// With either one it is read in part: the offset defaults to 0 and the length to kMaxFileBytes, so
// the answer may end before the file does.
Result do_read_file(const Args& args, const ScopeSet& scopes) {
  SHELL_TRY(n, named_path(args, "path", scopes));
  SHELL_TRY(offset, args.opt_i64("offset"));
  SHELL_TRY(length, args.opt_i64("length"));
  if (!offset && !length) {
    SHELL_TRY(data, read_whole(n));
    return json(base64_encode(data));
  }
  if (offset.value_or(0) < 0)
    return std::unexpected(args.error("offset", "an offset of 0 or more"));
  const int64_t most = static_cast<int64_t>(kMaxFileBytes);
  if (length && (*length < 0 || *length > most))
    return std::unexpected(args.error("length", "a length from 0 to " + std::to_string(most)));
  SHELL_TRY(data, read_part(n, static_cast<uint64_t>(offset.value_or(0)),
                            static_cast<size_t>(length.value_or(most))));
  return json(base64_encode(data));
}

// SHA-256 of bytes handed over piece by piece, with OpenSSL (the CPU's SHA
// instructions where it has them).
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
  // Finishes the digest, so it may be called once and no `update` may follow. The high four bits
  // of a byte come first: 175 gives 10 and 15, written `af`.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      out.push_back(kDigits[digest[i] >> 4]);
      out.push_back(kDigits[digest[i] & 15]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// A write of `data` as `args` name it (path, append?, create?).
Result write_given(const Args& args, const ScopeSet& scopes, std::string_view data) {
  SHELL_TRY(n, named_path(args, "path", scopes));
  // By default a write replaces the contents and creates a missing file.
  SHELL_TRY(append, flag(args, "append", false));
  SHELL_TRY(create, flag(args, "create", true));
  if (auto r = write_whole(n, data, append, create); !r) return std::unexpected(r.error());
  return json(nullptr);
}

// The SHA-256 of a regular file's bytes as they are on disk, or of at most
// `length` of them from `offset`: read in parts, never held whole, so a file
// of any size can be hashed.
Result do_sha256(const Args& args, const ScopeSet& scopes) {
  SHELL_TRY(n, named_path(args, "path", scopes));
  SHELL_TRY(offset, args.opt_i64("offset"));
  SHELL_TRY(length, args.opt_i64("length"));
  if (offset.value_or(0) < 0)
    return std::unexpected(args.error("offset", "an offset of 0 or more"));
  if (length && *length < 0) return std::unexpected(args.error("length", "a length of 0 or more"));
  SHELL_TRY(f, open_named(n, "cannot read", O_RDONLY));
  struct stat st;
  if (fstat(f.get(), &st) != 0) return std::unexpected(sys_error("cannot read", n.given));
  if (!S_ISREG(st.st_mode)) return std::unexpected("cannot hash " + n.given + ": it is not a file");
  Sha256 hash;
  uint64_t at = static_cast<uint64_t>(offset.value_or(0));
  // Without a length, the end of the file ends the loop. A length of 0 skips it and gives the hash
  // of no bytes.
  uint64_t left = length ? static_cast<uint64_t>(*length) : UINT64_MAX;
  std::vector<char> buf(1 << 20);
  // With full reads, a length of 1500000 takes two rounds: 1048576 bytes, the buffer's size, then
  // the remaining 451424. `at` and `left` move by the bytes received, so a short read is simply
  // continued.
  while (left > 0) {
    ssize_t r =
        ::pread(f.get(), buf.data(), std::min<uint64_t>(buf.size(), left), static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(sys_error("cannot read", n.given));
    if (r == 0) break;
    hash.update({buf.data(), static_cast<size_t>(r)});
    at += static_cast<uint64_t>(r);
    left -= static_cast<uint64_t>(r);
  }
  return json(hash.hex());
}

Result write(const Args& args, const ScopeSet& scopes, bool bytes) {
  SHELL_TRY(text, args.text("data"));
  if (bytes) {
    // Decoding comes before the path is looked at, so malformed data fails without touching the
    // file.
    auto decoded = base64_decode(text);
    if (!decoded) return std::unexpected(args.error("data", "Base64 text"));
    text = std::move(*decoded);
  }
  return write_given(args, scopes, text);
}

Result do_write_text_file(const Args& args, const ScopeSet& scopes) {
  return write(args, scopes, false);
}
Result do_write_file(const Args& args, const ScopeSet& scopes) { return write(args, scopes, true); }

// Whether the object is there; a link in its place is refused, as a read
// of it would be.
Result do_exists(const Args& args, const ScopeSet& scopes) {
  SHELL_TRY(n, named_path(args, "path", scopes));
  const char* what = "cannot look at";
  // ENOTDIR counts as absent too: if /a is a file, there can be no /a/b. Other errors are
  // reported, because they leave open whether the object exists.
  auto absent = [](int err) { return err == ENOENT || err == ENOTDIR; };
  auto place = place_of(n.admitted);
  if (!place && place.error().link) return std::unexpected(forbidden(n.given));
  if (!place)
    return absent(place.error().error)
               ? Result(false)
               : Result(std::unexpected(sys_error(what, n.given, place.error().error)));
  struct stat st;
  if (stat_at(*place, st) != 0)
    return absent(errno) ? Result(false) : Result(std::unexpected(sys_error(what, n.given)));
  if (S_ISLNK(st.st_mode)) return std::unexpected(forbidden(n.given));
  return json(true);
}

Result do_mkdir(const Args& args, const ScopeSet& scopes) {
  SHELL_TRY(n, named_path(args, "path", scopes));
  SHELL_TRY(recursive, flag(args, "recursive", false));
  const char* what = "cannot create the folder";
  std::expected<Place, WalkError> place =
      recursive ? make_parents(n.admitted) : place_of(n.admitted);
  if (!place)
    return std::unexpected(place.error().link ? forbidden(n.given)
                                              : sys_error(what, n.given, place.error().error));
  if (mkdirat(place->folder.get(), place->name.c_str(), 0755) == 0) return json(nullptr);
  // An existing entry is accepted only with `recursive`, so such a call can be repeated. The entry
  // is then examined: a folder is success, a link is forbidden, and anything else brings back the
  // EEXIST error.
  if (!recursive || errno != EEXIST) return std::unexpected(sys_error(what, n.given));
  struct stat st;
  if (stat_at(*place, st) != 0) return std::unexpected(sys_error(what, n.given));
  if (S_ISLNK(st.st_mode)) return std::unexpected(forbidden(n.given));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(sys_error(what, n.given, EEXIST));
  return json(nullptr);
}

Result do_read_dir(const Args& args, const ScopeSet& scopes) {
  SHELL_TRY(n, named_path(args, "path", scopes));
  SHELL_TRY(f, open_named(n, "cannot list", O_RDONLY | O_DIRECTORY));
  // `fdopendir` takes over the descriptor only on success, so `f` keeps it until then. Afterwards
  // `closedir` closes it.
  DIR* dir = ::fdopendir(f.get());
  if (!dir) return std::unexpected(sys_error("cannot list", n.given));
  f.release();
  std::vector<json> entries;
  // `readdir` returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared here and after each listed entry, since `fstatat` may have set it.
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // An entry that cannot be examined, perhaps because it has just been removed, is still listed,
    // with all three kinds false.
    const bool known = ::fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    entries.push_back({{"name", name},
                       {"isDirectory", known && S_ISDIR(st.st_mode)},
                       {"isFile", known && S_ISREG(st.st_mode)},
                       {"isSymlink", known && S_ISLNK(st.st_mode)}});
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err) return std::unexpected(sys_error("cannot list", n.given, err));
  // `readdir` promises no order. Names are compared byte by byte, so "B" comes before "a".
  std::sort(entries.begin(), entries.end(), [](const json& a, const json& b) {
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });
  return json(std::move(entries));
}

// A link itself is removed, never what it leads to.
Result do_remove(const Args& args, const ScopeSet& scopes) {
  SHELL_TRY(n, named_path(args, "path", scopes));
  SHELL_TRY(recursive, flag(args, "recursive", false));
  SHELL_TRY(place, reach(n, "cannot remove"));
  struct stat st;
  if (::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(sys_error("cannot remove", n.given));
  // `unlinkat` needs AT_REMOVEDIR for a folder and refuses it for anything else. Without
  // `recursive`, a folder that is not empty is therefore an error; for a file `recursive` makes no
  // difference.
  const bool folder = S_ISDIR(st.st_mode);
  if (recursive && folder) {
    if (int err = remove_tree(place.folder.get(), place.name); err != 0)
      return std::unexpected(sys_error("cannot remove", n.given, err));
    return json(nullptr);
  }
  if (::unlinkat(place.folder.get(), place.name.c_str(), folder ? AT_REMOVEDIR : 0) != 0)
    return std::unexpected(sys_error("cannot remove", n.given));
  return json(nullptr);
}

// Whole milliseconds since 1970: 1 s and 500000000 ns give 1500. Nanoseconds count forward even
// for earlier times, so -1 s and 500000000 ns give -500.
json ms(const struct statx_timestamp& t) {
  return json(static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

// `follow` does not lead through a link: it makes a link an error, while lstat describes the link
// itself.
Result metadata(const Args& args, const ScopeSet& scopes, bool follow) {
  SHELL_TRY(n, named_path(args, "path", scopes));
  const char* what = "cannot read the metadata of";
  SHELL_TRY(place, reach(n, what));
  struct statx sx;
  // A scope's own folder is the exception: if it is a link, the folder behind it is described.
  int flags = AT_STATX_SYNC_AS_STAT | (place.scope_folder ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(place.folder.get(), place.name.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME,
              &sx) != 0)
    return std::unexpected(sys_error(what, n.given));
  // `mode` includes the file type bits, and `readonly` reflects the owner's write bit alone, not
  // whether this process may write. `birthtime` is null where `stx_mask` shows that no creation
  // time was supplied.
  const mode_t mode = sx.stx_mode;
  if (follow && S_ISLNK(mode)) return std::unexpected(forbidden(n.given));
  return json{
      {"isFile", S_ISREG(mode)},
      {"isDirectory", S_ISDIR(mode)},
      {"isSymlink", S_ISLNK(mode)},
      {"size", sx.stx_size},
      {"mtime", ms(sx.stx_mtime)},
      {"atime", ms(sx.stx_atime)},
      {"birthtime", (sx.stx_mask & STATX_BTIME) ? ms(sx.stx_btime) : json(nullptr)},
      {"readonly", (mode & S_IWUSR) == 0},
      {"mode", mode},
      {"uid", sx.stx_uid},
      {"gid", sx.stx_gid},
      {"dev", makedev(sx.stx_dev_major, sx.stx_dev_minor)},
      {"ino", sx.stx_ino},
      {"nlink", sx.stx_nlink},
      {"rdev", makedev(sx.stx_rdev_major, sx.stx_rdev_minor)},
      {"blksize", sx.stx_blksize},
      {"blocks", sx.stx_blocks},
  };
}

Result do_stat(const Args& args, const ScopeSet& scopes) { return metadata(args, scopes, true); }
Result do_lstat(const Args& args, const ScopeSet& scopes) { return metadata(args, scopes, false); }

// Renames the entry itself (a link as a link). A link may not become a
// scope's own folder: everything in the scope would be opened through it.
Result do_rename(const Args& args, const ScopeSet& scopes) {
  SHELL_TRY(from, named_path(args, "oldPath", scopes));
  SHELL_TRY(to, named_path(args, "newPath", scopes));
  const std::string both = from.given + " to " + to.given;
  SHELL_TRY(source, reach(from, "cannot rename", &both));
  SHELL_TRY(target, reach(to, "cannot rename", &both));
  if (target.scope_folder) {
    struct stat st;
    if (::fstatat(source.folder.get(), source.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      return std::unexpected(forbidden(to.given));
  }
  // An existing file at the target is replaced in one step. Nothing is copied, so a move to
  // another file system fails.
  if (::renameat(source.folder.get(), source.name.c_str(), target.folder.get(),
                 target.name.c_str()) != 0)
    return std::unexpected(sys_error("cannot rename", both));
  return json(nullptr);
}

Result do_copy_file(const Args& args, const ScopeSet& scopes) {
  SHELL_TRY(from, named_path(args, "fromPath", scopes));
  SHELL_TRY(to, named_path(args, "toPath", scopes));
  const std::string both = from.given + " to " + to.given;
  SHELL_TRY(in, open_named(from, "cannot copy", O_RDONLY, 0, &both));
  struct stat st;
  if (fstat(in.get(), &st) != 0) return std::unexpected(sys_error("cannot copy", both));
  if (S_ISDIR(st.st_mode)) return std::unexpected("cannot copy " + from.given + ": it is a folder");
  // Opened without O_TRUNC, because the target may be the source under another name, and
  // truncating here would destroy the data. The device and inode check below finds that case, hard
  // links included, before anything is emptied.
  SHELL_TRY(out, open_named(to, "cannot copy", O_WRONLY | O_CREAT, st.st_mode & 07777, &both));
  struct stat dst;
  if (fstat(out.get(), &dst) != 0) return std::unexpected(sys_error("cannot copy", both));
  if (dst.st_dev == st.st_dev && dst.st_ino == st.st_ino)
    return std::unexpected(sys_error("cannot copy", both, EEXIST));
  // The mode given at the open is narrowed by the umask and has no effect on an existing file, so
  // `fchmod` sets it in both cases.
  if (ftruncate(out.get(), 0) != 0 || fchmod(out.get(), st.st_mode & 07777) != 0)
    return std::unexpected(sys_error("cannot copy", both));
  char buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(in.get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(sys_error("cannot copy", both));
    if (r == 0) break;
    if (auto w = write_all(out.get(), std::string_view(buf, static_cast<size_t>(r))); !w)
      return std::unexpected(sys_error("cannot copy", both, w.error()));
  }
  if (::close(out.release()) != 0) return std::unexpected(sys_error("cannot copy", both));
  return json(nullptr);
}

Result do_truncate(const Args& args, const ScopeSet& scopes) {
  SHELL_TRY(n, named_path(args, "path", scopes));
  SHELL_TRY(len, args.opt_i64("len"));
  // Without `len` the file is emptied; a length past its end extends it with zero bytes. A missing
  // file is an error, as O_CREAT is not passed.
  const int64_t size = len.value_or(0);
  if (size < 0) return std::unexpected(args.error("len", "a length of 0 or more"));
  SHELL_TRY(f, open_named(n, "cannot truncate", O_WRONLY));
  if (::ftruncate(f.get(), size) != 0)
    return std::unexpected(sys_error("cannot truncate", n.given));
  return json(nullptr);
}

// Gives a `do_` function the form of a facility handler. The job may run after this call has
// returned, so it holds its own copies of the arguments and scopes and owns the answer; references
// could dangle.
template <Result (*Work)(const Args&, const ScopeSet&)>
void blocking(Shell& shell, const Args& args, const FacilityCall& call, FacilityAnswer answer) {
  shell.runtime().spawn_blocking(
      [args, scopes = call.scopes, answer = std::move(answer)] { answer(Work(args, scopes)); });
}

}  // namespace

void read_text_file(Shell& s, const Args& a, const FacilityCall& c, FacilityAnswer r) {
  blocking<do_read_text_file>(s, a, c, std::move(r));
}
void read_file(Shell& s, const Args& a, const FacilityCall& c, FacilityAnswer r) {
  blocking<do_read_file>(s, a, c, std::move(r));
}
void write_text_file(Shell& s, const Args& a, const FacilityCall& c, FacilityAnswer r) {
  blocking<do_write_text_file>(s, a, c, std::move(r));
}
void write_file(Shell& s, const Args& a, const FacilityCall& c, FacilityAnswer r) {
  blocking<do_write_file>(s, a, c, std::move(r));
}
// Takes bytes the caller already holds, so neither Base64 nor a `data` argument is involved. They
// are moved into the job; `blocking` cannot be used, as its `Work` has no parameter for them.
void write_bytes(Shell& s, const Args& a, std::string bytes, const FacilityCall& c,
                 FacilityAnswer r) {
  s.runtime().spawn_blocking([args = a, bytes = std::move(bytes), scopes = c.scopes,
                              answer = std::move(r)] { answer(write_given(args, scopes, bytes)); });
}
void sha256(Shell& s, const Args& a, const FacilityCall& c, FacilityAnswer r) {
  blocking<do_sha256>(s, a, c, std::move(r));
}
void exists(Shell& s, const Args& a, const FacilityCall& c, FacilityAnswer r) {
  blocking<do_exists>(s, a, c, std::move(r));
}
void mkdir(Shell& s, const Args& a, const FacilityCall& c, FacilityAnswer r) {
  blocking<do_mkdir>(s, a, c, std::move(r));
}
void read_dir(Shell& s, const Args& a, const FacilityCall& c, FacilityAnswer r) {
  blocking<do_read_dir>(s, a, c, std::move(r));
}
void remove(Shell& s, const Args& a, const FacilityCall& c, FacilityAnswer r) {
  blocking<do_remove>(s, a, c, std::move(r));
}
void stat(Shell& s, const Args& a, const FacilityCall& c, FacilityAnswer r) {
  blocking<do_stat>(s, a, c, std::move(r));
}
void lstat(Shell& s, const Args& a, const FacilityCall& c, FacilityAnswer r) {
  blocking<do_lstat>(s, a, c, std::move(r));
}
void rename(Shell& s, const Args& a, const FacilityCall& c, FacilityAnswer r) {
  blocking<do_rename>(s, a, c, std::move(r));
}
void copy_file(Shell& s, const Args& a, const FacilityCall& c, FacilityAnswer r) {
  blocking<do_copy_file>(s, a, c, std::move(r));
}
void truncate(Shell& s, const Args& a, const FacilityCall& c, FacilityAnswer r) {
  blocking<do_truncate>(s, a, c, std::move(r));
}
}  // namespace shell::fs
