// Small owning holders for GLib references, used everywhere in the shell so
// that no path forgets an unref.
#pragma once

#include <glib-object.h>

#include <utility>

namespace shell {

// Owns one reference of a GObject (or anything released by g_object_unref).
template <typename T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns.
  explicit GRef(T* owned) : p_(owned) {}
  static GRef ref(T* borrowed) {
    if (borrowed) g_object_ref(borrowed);
    return GRef(borrowed);
  }
  GRef(const GRef& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Owns a g_malloc'd string.
class GStr {
 public:
  explicit GStr(char* owned) : p_(owned) {}
  GStr(const GStr&) = delete;
  GStr& operator=(const GStr&) = delete;
  ~GStr() { g_free(p_); }
  const char* get() const { return p_ ? p_ : ""; }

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
