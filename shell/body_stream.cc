#include "shell/body_stream.h"

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

namespace shell {

namespace {

// What the stream and its source's answers share; guarded by `mu`.
struct State {
  std::mutex mu;
  StreamSource source;
  std::deque<std::string> pieces;  // bytes waiting for the reader, the first from `offset`
  size_t offset = 0;
  size_t buffered = 0;
  bool pulling = false;
  bool ended = false;
  bool stopped = false;  // closed or dropped: answers of the source are let go
  std::optional<std::string> error;

  // The read waiting for bytes (one at most: a GInputStream allows one).
  GTask* waiting = nullptr;
  void* dest = nullptr;
  size_t count = 0;
  gulong cancel_handler = 0;

  bool answerable() const { return buffered > 0 || error || ended; }

  // Copies up to `n` waiting bytes into `out`; answers how many.
  size_t take(void* out, size_t n) {
    size_t given = 0;
    while (given < n && !pieces.empty()) {
      const std::string& front = pieces.front();
      size_t step = std::min(n - given, front.size() - offset);
      std::memcpy(static_cast<char*>(out) + given, front.data() + offset, step);
      given += step;
      offset += step;
      if (offset == front.size()) {
        pieces.pop_front();
        offset = 0;
      }
    }
    buffered -= given;
    return given;
  }
};
using StatePtr = std::shared_ptr<State>;

// Answers `task` from what the state holds (it must be answerable); the lock
// is held by the caller and released here before GLib is called.
void answer(GTask* task, void* dest, size_t count, std::unique_lock<std::mutex>& lock, State& s) {
  if (s.buffered > 0) {
    size_t n = s.take(dest, count);
    lock.unlock();
    g_task_return_int(task, static_cast<gssize>(n));
  } else if (s.error) {
    std::string message = *s.error;
    lock.unlock();
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", message.c_str());
  } else {
    lock.unlock();
    g_task_return_int(task, 0);
  }
  g_object_unref(task);
}

// The waiting read, taken out of the state (the lock is held).
struct Taken {
  GTask* task = nullptr;
  void* dest = nullptr;
  size_t count = 0;
  gulong handler = 0;
};
Taken take_waiting(State& s) {
  Taken t{s.waiting, s.dest, s.count, s.cancel_handler};
  s.waiting = nullptr;
  s.cancel_handler = 0;
  return t;
}

void pull_more(const StatePtr& state);

// A piece from the source: kept, and the waiting read answered.
void on_piece(const StatePtr& state, StreamPiece piece) {
  std::unique_lock lock(state->mu);
  State& s = *state;
  s.pulling = false;
  if (s.stopped) return;
  if (!piece) {
    s.error = std::move(piece.error());
  } else if (!*piece) {
    s.ended = true;
  } else if (!(*piece)->empty()) {
    s.buffered += (*piece)->size();
    s.pieces.push_back(std::move(**piece));
  }
  if (s.waiting && s.answerable()) {
    Taken t = take_waiting(s);
    GCancellable* cancellable = g_task_get_cancellable(t.task);
    answer(t.task, t.dest, t.count, lock, s);
    if (t.handler) g_cancellable_disconnect(cancellable, t.handler);
  } else {
    lock.unlock();
  }
  pull_more(state);
}

// Asks the source for the next piece when there is room and none is asked for.
void pull_more(const StatePtr& state) {
  {
    std::lock_guard lock(state->mu);
    State& s = *state;
    if (s.pulling || s.ended || s.error || s.stopped || s.buffered >= kReadAhead) return;
    s.pulling = true;
  }
  state->source.pull([weak = std::weak_ptr<State>(state)](StreamPiece piece) {
    if (StatePtr s = weak.lock()) on_piece(s, std::move(piece));
  });
}

// The reader is gone: the source stops unless it has ended.
void stop(const StatePtr& state) {
  std::function<void()> stop_source;
  {
    std::lock_guard lock(state->mu);
    if (state->stopped) return;
    state->stopped = true;
    if (!state->ended && !state->error) stop_source = state->source.stop;
    state->pieces.clear();
    state->buffered = 0;
  }
  if (stop_source) stop_source();
}

}  // namespace

}  // namespace shell

// --- the GObject type --------------------------------------------------------

struct ShellBodyStream {
  GInputStream parent_instance;
  shell::StatePtr* state;
};
struct ShellBodyStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(ShellBodyStream, shell_body_stream, G_TYPE_INPUT_STREAM)

namespace {

shell::StatePtr& state_of(gpointer stream) { return *reinterpret_cast<ShellBodyStream*>(stream)->state; }

// The cancel of a waiting read: `data` is the task it was connected for.
struct CancelLink {
  std::weak_ptr<shell::State> state;
  GTask* task;
};

void cancel_waiting(const shell::StatePtr& state, GTask* task) {
  std::unique_lock lock(state->mu);
  if (state->waiting != task) return;
  shell::Taken t = shell::take_waiting(*state);
  lock.unlock();
  g_task_return_new_error(t.task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "Operation was cancelled");
  g_object_unref(t.task);
}

void on_cancelled(GCancellable*, gpointer data) {
  auto* link = static_cast<CancelLink*>(data);
  if (shell::StatePtr s = link->state.lock()) cancel_waiting(s, link->task);
}

void read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                GAsyncReadyCallback callback, gpointer data) {
  shell::StatePtr state = state_of(stream);
  GTask* task = g_task_new(stream, cancellable, callback, data);
  std::unique_lock lock(state->mu);
  if (state->answerable() || count == 0) {
    shell::answer(task, buffer, count, lock, *state);
    shell::pull_more(state);
    return;
  }
  state->waiting = task;
  state->dest = buffer;
  state->count = count;
  lock.unlock();
  if (cancellable) {
    gulong handler = g_cancellable_connect(
        cancellable, G_CALLBACK(on_cancelled), new CancelLink{state, task},
        [](gpointer link) { delete static_cast<CancelLink*>(link); });
    lock.lock();
    if (state->waiting == task) {
      state->cancel_handler = handler;
      lock.unlock();
    } else {
      // Answered meanwhile (or cancelled at once): the link is no longer needed.
      lock.unlock();
      g_cancellable_disconnect(cancellable, handler);
    }
  }
  shell::pull_more(state);
}

gssize read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gssize read_sync(GInputStream*, void*, gsize, GCancellable*, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "This stream is read asynchronously.");
  return -1;
}

gboolean close_sync(GInputStream* stream, GCancellable*, GError**) {
  shell::stop(state_of(stream));
  return TRUE;
}

void finalize(GObject* object) {
  auto* self = reinterpret_cast<ShellBodyStream*>(object);
  shell::stop(*self->state);
  delete self->state;
  G_OBJECT_CLASS(shell_body_stream_parent_class)->finalize(object);
}

}  // namespace

static void shell_body_stream_init(ShellBodyStream* self) { self->state = new shell::StatePtr(); }

static void shell_body_stream_class_init(ShellBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = read_sync;
  input->read_async = read_async;
  input->read_finish = read_finish;
  input->close_fn = close_sync;
}

namespace shell {

GInputStream* body_stream_new(StreamSource source, StreamPiece first) {
  auto* stream = static_cast<ShellBodyStream*>(g_object_new(shell_body_stream_get_type(), nullptr));
  *stream->state = std::make_shared<State>();
  (*stream->state)->source = std::move(source);
  on_piece(*stream->state, std::move(first));
  return G_INPUT_STREAM(stream);
}

}  // namespace shell
