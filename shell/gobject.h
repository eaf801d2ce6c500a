// Small owning holders for GLib references, used everywhere in the shell so
// that no path forgets an unref.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace shell {

// Owns one reference of a reference-counted GLib value; `Refs` says how a
// reference is taken and dropped.
template <typename T, typename Refs>
class GHeld {
 public:
  GHeld() = default;
  // Takes over a reference the caller owns.
  explicit GHeld(T* owned) : p_(owned) {}
  static GHeld ref(T* borrowed) {
    if (borrowed) Refs::ref(borrowed);
    return GHeld(borrowed);
  }
  GHeld(const GHeld& o) : p_(o.p_) {
    if (p_) Refs::ref(p_);
  }
  GHeld(GHeld&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GHeld& operator=(GHeld o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GHeld() {
    if (p_) Refs::unref(p_);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

struct ObjectRefs {
  static void ref(gpointer p) { g_object_ref(p); }
  static void unref(gpointer p) { g_object_unref(p); }
};
struct UriRefs {
  static void ref(GUri* p) { g_uri_ref(p); }
  static void unref(GUri* p) { g_uri_unref(p); }
};

// A GObject (or anything released by g_object_unref).
template <typename T>
using GRef = GHeld<T, ObjectRefs>;

// A parsed address.
using GUriRef = GHeld<GUri, UriRefs>;

// Owns one reference of a GLib type that has its own release function
// (g_bytes_unref, g_variant_unref, g_uri_unref, ...): a unique_ptr that
// calls it. `GOwned<GBytes, g_bytes_unref> bytes(g_bytes_new(...));`
template <auto Release>
struct GRelease {
  template <typename T>
  void operator()(T* p) const {
    Release(p);
  }
};
template <typename T, auto Release>
using GOwned = std::unique_ptr<T, GRelease<Release>>;

// Owns a list of GObject references and the list itself.
inline void free_object_list(GList* list) { g_list_free_full(list, g_object_unref); }
using GObjectList = GOwned<GList, free_object_list>;

// Owns a g_malloc'd string.
class GStr {
 public:
  explicit GStr(char* owned) : p_(owned) {}
  GStr(const GStr&) = delete;
  GStr& operator=(const GStr&) = delete;
  ~GStr() { g_free(p_); }
  const char* get() const { return p_ ? p_ : ""; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  char* p_;
};

// Owns a GError; `out()` hands its address to a GLib call.
class GErr {
 public:
  GErr() = default;
  GErr(const GErr&) = delete;
  GErr& operator=(const GErr&) = delete;
  ~GErr() { g_clear_error(&e_); }
  GError** out() { return &e_; }
  explicit operator bool() const { return e_ != nullptr; }
  const char* message() const { return e_ ? e_->message : ""; }

 private:
  GError* e_ = nullptr;
};

}  // namespace shell
