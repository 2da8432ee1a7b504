// In-memory fakes of the platform for the logic's tests.
//
// Every operation, the share objects' included, passes through Enter(): it is
// journalled with its thread, and a fault can be injected as data, either on
// the Nth operation (fail_at, as in a fault sweep) or by rule (operation name
// and a part of its path). Operations whose contract says they never fail
// (ProbePath, GetFullPathName) answer "absent" instead of throwing.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"

namespace pellidor {

/// Lower-cases ASCII and folds slashes, for Windows' case-blind file names.
struct WindowsPathLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const;
};

/// How a fake asynchronous operation ends.
enum class Completion { Immediate, Later, Fail, Cancel };

struct FakeItem {
  std::u16string name;
  bool folder = false;
  std::string bytes;
};

/// What a fake share offers. Formats are offered when their optional is set.
struct FakeShareSpec {
  bool has_share_operation = true;
  bool has_data = true;
  bool has_properties = true;
  std::u16string title;
  std::optional<std::u16string> text;
  bool link_offered = false;
  std::optional<std::u16string> link;  // nullopt: the link yields no URI
  std::optional<std::vector<FakeItem>> items;
  bool share_target_view = true;  // false: the arguments cannot be taken so
  Completion completion = Completion::Later;
  /// Per operation name ("GetTextAsync", "OpenReadAsync", "ReadAsync", ...).
  /// "CopyAsync" may only Fail or Cancel; otherwise the copy's reads decide.
  /// A copy takes many reads, which finish at once unless a test says
  /// otherwise: each on a thread of its own would make every share test slow.
  std::map<std::u16string, Completion> completion_of = {{u"ReadAsync", Completion::Immediate}};
};

class FakePlatform : public Platform {
 public:
  FakePlatform();
  ~FakePlatform() override;

  // ---- Faults and journal -------------------------------------------------
  struct Call {
    std::u16string operation;
    std::u16string path;
    std::thread::id thread;
  };
  struct FaultRule {
    std::u16string operation;
    std::u16string path_part;  // empty: any path
    uint32_t code = 5;
  };
  /// Called at every operation, before any fault (a test's way to act
  /// between two steps, e.g. remove a folder).
  std::function<void(const std::u16string& operation, const std::u16string& path)> on_enter;
  int fail_at = 0;  // 1-based index of the operation to fail; 0: none
  std::vector<FaultRule> fault_rules;
  int operations_entered() const;
  int faults_fired() const;
  std::vector<Call> calls() const;
  bool Called(const std::u16string& operation) const;
  /// Throws the injected fault, if any; returns normally otherwise.
  void Enter(const std::u16string& operation, const std::u16string& path = {});
  /// For operations that never throw: true when a fault would have fired.
  bool EnterQuietly(const std::u16string& operation, const std::u16string& path = {});

  // ---- Visible effects in order: "log: <message>", "box: <text>",
  // "start: <command line>".
  std::vector<std::u16string> timeline() const;
  std::vector<std::u16string> LogMessages() const;  // lines of pellidor.log, time stamp cut

  // ---- Environment and clock --------------------------------------------------
  std::map<std::u16string, std::u16string> environment;
  std::optional<std::u16string> profile_folder = u"C:\\Users\\user";
  std::optional<std::u16string> roaming_folder = u"C:\\Users\\user\\AppData\\Roaming";
  LocalTime local_time{2025, 1, 2, 9, 5, 3, 7};
  int64_t ticks_since_1970 = 17357328001230000;  // 2025-01-01 12:00:00.123 UTC
  std::deque<uint32_t> random_values;            // drawn in order; 42 when empty
  std::u16string current_folder = u"C:\\work";

  // ---- File system ------------------------------------------------------------
  struct Node {
    bool folder = false;
    std::string bytes;
    bool read_only = false;
    bool held_open_for_writing = false;  // by another process, no write sharing
    bool held_open_without_delete_share = false;
  };
  std::map<std::u16string, Node, WindowsPathLess> nodes;
  void AddFile(const std::u16string& path, std::string bytes = {});
  void AddFolder(const std::u16string& path);
  void Remove(const std::u16string& path);  // and everything under it
  Node* Find(const std::u16string& path);
  std::optional<std::string> FileBytes(const std::u16string& path);
  /// Full paths of the entries directly inside the folder.
  std::vector<std::u16string> ListFolder(const std::u16string& path);
  std::u16string FullPath(const std::u16string& path) const;

  // ---- Processes and boxes --------------------------------------------------------
  struct Start {
    std::u16string program, command_line, working_folder;
  };
  std::vector<Start> starts;
  struct Box {
    std::u16string text, caption;
    uint32_t type = 0;
  };
  std::vector<Box> boxes;
  bool message_box_missing = false;

  // ---- Activation and share -------------------------------------------------------
  bool activation_gives_none = false;
  std::optional<std::u16string> activation_query_error;
  int32_t activation_kind = 0;
  FakeShareSpec share;
  /// The threads on which the share operations given out were let go of
  /// (their last reference), in order; the journal of calls has the rest.
  std::vector<std::thread::id> share_operation_releases() const;
  void NoteShareOperationReleased();
  /// Joins the threads that completed "Later" operations.
  void DrainPool();
  /// Runs work on a new thread, as the platform's pool would.
  void RunOnPool(std::function<void()> work);
  Completion CompletionOf(const std::u16string& operation) const;
  /// Settles `op` as `completion` says: `produce` gives the value (it may throw).
  template <class T, class Produce>
  void Finish(const AsyncOp<T>& op, const std::u16string& operation, Produce produce);

  // ---- Platform -----------------------------------------------------------------
  std::shared_ptr<ActivatedEventArgs> GetActivatedEventArgs() override;
  std::u16string StandardDataFormatId(StandardDataFormat format) override;
  std::optional<std::u16string> GetEnvironmentVariable(const std::u16string& name) override;
  std::u16string GetKnownFolderPath(KnownFolder folder) override;
  LocalTime GetLocalTime() override;
  int64_t GetSystemTimeTicksSince1970() override;
  uint32_t RandomBelow(uint32_t bound) override;
  void CreateDirectories(const std::u16string& path) override;
  void AppendToFile(const std::u16string& path, const std::string& bytes) override;
  void ReplaceFileWhole(const std::u16string& temporary, const std::u16string& target,
                        std::string_view bytes) override;
  std::unique_ptr<OutputFile> CreateNewFile(const std::u16string& path) override;
  AsyncOp<void> CopyAsync(std::shared_ptr<InputStream> input, std::shared_ptr<OutputFile> output) override;
  int64_t GetFileLength(const std::u16string& path) override;
  std::optional<std::u16string> GetFullPathName(const std::u16string& path) override;
  PathKind ProbePath(const std::u16string& path) override;
  void StartProcess(const std::u16string& program, const std::u16string& command_line,
                    const std::u16string& working_folder) override;
  int32_t ShowMessageBox(const std::u16string& text, const std::u16string& caption, uint32_t type) override;

  mutable std::recursive_mutex mutex;  // the pool's threads touch the fake too

 private:
  // ReplaceFileWhole's two steps, journalled and failed under their own names
  // so that a test can fail either one.
  void WriteWholeFile(const std::u16string& path, const std::string& bytes);
  void MoveFileReplacing(const std::u16string& from, const std::u16string& to);
  bool FaultDue(const std::u16string& operation, const std::u16string& path, uint32_t* code);
  void RequireParentFolder(const std::u16string& operation, const std::u16string& path);

  int entered_ = 0;
  int fired_ = 0;
  std::vector<Call> calls_;
  std::vector<std::u16string> timeline_;
  std::vector<std::thread> pool_;
  std::vector<std::thread::id> share_operation_releases_;
};

/// A failure as the fake raises it: Failure::System(operation, path, code, "injected").
[[noreturn]] void ThrowFakeFailure(const std::u16string& operation, const std::u16string& path, uint32_t code);

template <class T, class Produce>
void FakePlatform::Finish(const AsyncOp<T>& op, const std::u16string& operation, Produce produce) {
  auto settle = [op, operation, produce]() {
    try {
      if constexpr (std::is_void_v<T>) {
        produce();
        op->Complete();
      } else {
        op->Complete(produce());
      }
    } catch (...) {
      op->Fail(std::current_exception());
    }
  };
  Completion completion = CompletionOf(operation);
  if (completion == Completion::Immediate) {
    settle();
    return;
  }
  // Settles only once the awaiting side has suspended, so that a test sees the
  // cross-thread path every time, not by the luck of timing.
  RunOnPool([op, operation, settle, completion] {
    for (int i = 0; i < 5000 && !op->HasHandler(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (completion == Completion::Later) {
      settle();
    } else if (completion == Completion::Cancel) {
      op->Cancel();
    } else {
      try {
        ThrowFakeFailure(operation, u"", 1117);
      } catch (...) {
        op->Fail(std::current_exception());
      }
    }
  });
}

}  // namespace pellidor
