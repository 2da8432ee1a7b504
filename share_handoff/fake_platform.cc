#include "fake_platform.h"

#include <algorithm>

#include "failure.h"
#include "stream_copy.h"
#include "text.h"

namespace pellidor {
namespace {

// Folds '/' to '\' and ASCII capitals to lower case only. Other letters compare by code unit, so
// "Ä" and "ä" stay distinct.
char16_t FoldChar(char16_t c) {
  if (c == u'/') return u'\\';
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  return c;
}

std::u16string ParentOf(const std::u16string& full) {
  // "C:\a\b" gives "C:\a", "C:\x" gives "C:", and a path without any backslash gives "".
  size_t slash = full.find_last_of(u'\\');
  return slash == std::u16string::npos ? std::u16string() : full.substr(0, slash);
}

class FakeInputStream : public InputStream {
 public:
  // Keeps each read short so that a copy loops. A 20-byte file read into a large buffer gives 7,
  // 7, 6 and then 0.
  static constexpr size_t kMostPerRead = 7;

  FakeInputStream(FakePlatform& os, std::u16string name, std::string bytes)
      : os_(os), name_(std::move(name)), bytes_(std::move(bytes)) {}
  // Gives at most a few bytes a read, as a stream may before its end, so that
  // a copy takes several reads and writes.
  AsyncOp<size_t> ReadAsync(char* buffer, size_t size) override {
    os_.Enter(u"Read", name_);
    auto op = MakeAsync<size_t>(u"ReadAsync(" + name_ + u")");
    // The work captures `this`, so the stream must outlive the operation.
    os_.Finish(op, u"ReadAsync", [this, buffer, size] {
      // Once position_ reaches the end the count is 0, which is the end-of-stream read.
      size_t n = std::min({size, kMostPerRead, bytes_.size() - position_});
      std::copy_n(bytes_.data() + position_, n, buffer);
      position_ += n;
      return n;
    });
    return op;
  }
  // Reports the full length regardless of how much has been read.
  std::optional<uint64_t> Size() override { return bytes_.size(); }
  void Close() override { os_.Enter(u"CloseInput", name_); }

 private:
  FakePlatform& os_;
  std::u16string name_;
  std::string bytes_;
  size_t position_ = 0;
};

class FakeOutputFile : public OutputFile {
 public:
  FakeOutputFile(FakePlatform& os, std::u16string path) : os_(os), path_(std::move(path)) {}
  void Write(const char* data, size_t size) override {
    os_.Enter(u"Write", path_);
    std::lock_guard lock(os_.mutex);
    // If the node was removed while the file was open, the bytes are dropped with no failure.
    if (FakePlatform::Node* node = os_.Find(path_)) node->bytes.append(data, size);
  }
  void Close() override { os_.Enter(u"CloseOutput", path_); }

 private:
  FakePlatform& os_;
  std::u16string path_;
};

// ---- The share objects --------------------------------------------------------

class FakeUri : public Uri {
 public:
  FakeUri(FakePlatform& os, std::u16string text) : os_(os), text_(std::move(text)) {}
  std::u16string AbsoluteUri() override {
    os_.Enter(u"AbsoluteUri");
    return text_;
  }

 private:
  FakePlatform& os_;
  std::u16string text_;
};

class FakeStorageItem : public StorageItem {
 public:
  FakeStorageItem(FakePlatform& os, FakeItem item) : os_(os), item_(std::move(item)) {}
  bool IsFile() override {
    os_.Enter(u"IsFile", item_.name);
    return !item_.folder;
  }
  std::u16string Name() override {
    os_.Enter(u"Name", item_.name);
    return item_.name;
  }
  AsyncOp<std::shared_ptr<InputStream>> OpenReadAsync() override {
    os_.Enter(u"OpenReadAsync", item_.name);
    auto op = MakeAsync<std::shared_ptr<InputStream>>(u"OpenReadAsync(" + item_.name + u")");
    // Copies the platform reference and the item into the work, so it does not need the storage
    // item to stay alive.
    FakePlatform& os = os_;
    FakeItem item = item_;
    os_.Finish(op, u"OpenReadAsync", [&os, item]() -> std::shared_ptr<InputStream> {
      return std::make_shared<FakeInputStream>(os, item.name, item.bytes);
    });
    return op;
  }

 private:
  FakePlatform& os_;
  FakeItem item_;
};

class FakePropertySet : public DataPackagePropertySetView {
 public:
  explicit FakePropertySet(FakePlatform& os) : os_(os) {}
  std::u16string Title() override {
    os_.Enter(u"Title");
    return os_.share.title;
  }

 private:
  FakePlatform& os_;
};

class FakeDataView : public DataPackageView {
 public:
  explicit FakeDataView(FakePlatform& os) : os_(os) {}
  std::shared_ptr<DataPackagePropertySetView> Properties() override {
    os_.Enter(u"Properties");
    // A spec without properties gives null rather than an empty property set.
    if (!os_.share.has_properties) return nullptr;
    return std::make_shared<FakePropertySet>(os_);
  }
  bool Contains(const std::u16string& format_id) override {
    os_.Enter(u"Contains", format_id);
    const FakeShareSpec& s = os_.share;
    // These ids are the ones StandardDataFormatId returns; any other id is absent.
    if (format_id == u"Text") return s.text.has_value();
    // Offering a link is set apart from the link itself, so Contains can say yes while
    // GetWebLinkAsync yields null.
    if (format_id == u"UniformResourceLocatorW") return s.link_offered;
    if (format_id == u"Shell IDList Array") return s.items.has_value();
    return false;
  }
  AsyncOp<std::u16string> GetTextAsync() override {
    os_.Enter(u"GetTextAsync");
    auto op = MakeAsync<std::u16string>(u"GetTextAsync");
    // The text is taken when the call is made: a missing text reads as "", and a later change to
    // the spec does not reach this operation.
    std::u16string text = os_.share.text.value_or(u"");
    os_.Finish(op, u"GetTextAsync", [text] { return text; });
    return op;
  }
  AsyncOp<std::shared_ptr<Uri>> GetWebLinkAsync() override {
    os_.Enter(u"GetWebLinkAsync");
    auto op = MakeAsync<std::shared_ptr<Uri>>(u"GetWebLinkAsync");
    std::optional<std::u16string> link = os_.share.link;
    FakePlatform& os = os_;
    os_.Finish(op, u"GetWebLinkAsync", [&os, link]() -> std::shared_ptr<Uri> {
      if (!link) return nullptr;
      return std::make_shared<FakeUri>(os, *link);
    });
    return op;
  }
  AsyncOp<StorageItems> GetStorageItemsAsync() override {
    os_.Enter(u"GetStorageItemsAsync");
    auto op = MakeAsync<StorageItems>(u"GetStorageItemsAsync");
    StorageItems items;
    // The storage items are built when the call is made, one per item in the spec; a spec without
    // items gives an empty list.
    for (const FakeItem& item : os_.share.items.value_or(std::vector<FakeItem>{}))
      items.push_back(std::make_shared<FakeStorageItem>(os_, item));
    os_.Finish(op, u"GetStorageItemsAsync", [items] { return items; });
    return op;
  }

 private:
  FakePlatform& os_;
};

class FakeShareOperation : public ShareOperation {
 public:
  explicit FakeShareOperation(FakePlatform& os) : os_(os) {}
  // Records the thread each share operation is released on, for share_operation_releases.
  ~FakeShareOperation() override { os_.NoteShareOperationReleased(); }
  void ReportStarted() override { os_.Enter(u"ReportStarted"); }
  std::shared_ptr<DataPackageView> Data() override {
    os_.Enter(u"Data");
    if (!os_.share.has_data) return nullptr;
    return std::make_shared<FakeDataView>(os_);
  }
  void ReportCompleted() override { os_.Enter(u"ReportCompleted"); }

 private:
  FakePlatform& os_;
};

class FakeShareTargetArgs : public ShareTargetActivatedEventArgs {
 public:
  explicit FakeShareTargetArgs(FakePlatform& os) : os_(os) {}
  std::shared_ptr<pellidor::ShareOperation> ShareOperation() override {
    os_.Enter(u"ShareOperation");
    // A spec without a share operation gives null rather than throwing.
    if (!os_.share.has_share_operation) return nullptr;
    return std::make_shared<FakeShareOperation>(os_);
  }

 private:
  FakePlatform& os_;
};

class FakeActivatedEventArgs : public ActivatedEventArgs {
 public:
  explicit FakeActivatedEventArgs(FakePlatform& os) : os_(os) {}
  int32_t Kind() override {
    os_.Enter(u"Kind");
    return os_.activation_kind;
  }
  std::shared_ptr<ShareTargetActivatedEventArgs> AsShareTarget() override {
    os_.Enter(u"AsShareTarget");
    // Throws unless the activation kind is 2 and the spec provides a share-target view.
    if (os_.activation_kind != 2 || !os_.share.share_target_view)
      throw Failure(u"The arguments are not share-target arguments.");
    return std::make_shared<FakeShareTargetArgs>(os_);
  }

 private:
  FakePlatform& os_;
};

}  // namespace

bool WindowsPathLess::operator()(const std::u16string& a, const std::u16string& b) const {
  // This yields a case- and slash-insensitive order: "C:\A" and "c:/a" are each not less than the
  // other, which is how Remove and ListFolder test for equality.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return FoldChar(x) < FoldChar(y); });
}

void ThrowFakeFailure(const std::u16string& operation, const std::u16string& path, uint32_t code) {
  // Every injected fault becomes the same Failure as a real system call, with "Injected fault." as
  // its system text.
  throw Failure::System(operation, path, code, u"Injected fault.");
}

// The drive root always exists, so paths under "C:\" have a parent to start from.
FakePlatform::FakePlatform() { AddFolder(u"C:\\"); }

// Joins all pool threads, including ones started by pool work, so none of them can outlive this
// platform.
FakePlatform::~FakePlatform() { DrainPool(); }

// ---- Faults and journal -----------------------------------------------------------

bool FakePlatform::FaultDue(const std::u16string& operation, const std::u16string& path, uint32_t* code) {
  // The hook runs before the lock is taken, so it can call back into the platform.
  if (on_enter) on_enter(operation, path);
  std::lock_guard lock(mutex);
  // entered_ counts from 1, so fail_at = 3 fails the third operation entered, whatever its name.
  ++entered_;
  calls_.push_back({operation, path, std::this_thread::get_id()});
  bool due = fail_at == entered_;
  *code = 1117;
  // Any rule whose operation matches exactly and whose path_part is empty or contained in the path
  // fires; when several match, the last one's code wins.
  for (const FaultRule& rule : fault_rules) {
    if (rule.operation == operation &&
        (rule.path_part.empty() || path.find(rule.path_part) != std::u16string::npos)) {
      due = true;
      *code = rule.code;
    }
  }
  if (due) ++fired_;
  return due;
}

void FakePlatform::Enter(const std::u16string& operation, const std::u16string& path) {
  uint32_t code = 0;
  // Throws the system-style failure for a fault that is due.
  if (FaultDue(operation, path, &code)) ThrowFakeFailure(operation, path, code);
}

bool FakePlatform::EnterQuietly(const std::u16string& operation, const std::u16string& path) {
  uint32_t code = 0;
  // For operations whose real counterpart reports failure by its result instead of by throwing:
  // the caller turns a due fault into nullopt or Absent.
  return FaultDue(operation, path, &code);
}

int FakePlatform::operations_entered() const {
  std::lock_guard lock(mutex);
  return entered_;
}

int FakePlatform::faults_fired() const {
  std::lock_guard lock(mutex);
  return fired_;
}

std::vector<FakePlatform::Call> FakePlatform::calls() const {
  std::lock_guard lock(mutex);
  return calls_;
}

bool FakePlatform::Called(const std::u16string& operation) const {
  std::lock_guard lock(mutex);
  return std::any_of(calls_.begin(), calls_.end(), [&](const Call& c) { return c.operation == operation; });
}

std::vector<std::u16string> FakePlatform::timeline() const {
  std::lock_guard lock(mutex);
  return timeline_;
}

std::vector<std::u16string> FakePlatform::LogMessages() const {
  std::vector<std::u16string> messages;
  for (const std::u16string& event : timeline()) {
    // Keeps only the "log: " events, without that five-unit prefix.
    if (event.rfind(u"log: ", 0) == 0) messages.push_back(event.substr(5));
  }
  return messages;
}

std::vector<std::thread::id> FakePlatform::share_operation_releases() const {
  std::lock_guard lock(mutex);
  return share_operation_releases_;
}

void FakePlatform::NoteShareOperationReleased() {
  std::lock_guard lock(mutex);
  share_operation_releases_.push_back(std::this_thread::get_id());
}

// ---- Pool ---------------------------------------------------------------------------

void FakePlatform::RunOnPool(std::function<void()> work) {
  // The work starts on its own thread at once; the lock guards only the list of threads to join.
  std::lock_guard lock(mutex);
  pool_.emplace_back(std::move(work));
}

void FakePlatform::DrainPool() {
  // Work on the pool may start more work, so join until none is left.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex);
      // Threads are swapped out so they are joined without the lock held, which leaves pool work
      // free to enter operations.
      threads.swap(pool_);
    }
    if (threads.empty()) return;
    for (std::thread& t : threads) t.join();
  }
}

Completion FakePlatform::CompletionOf(const std::u16string& operation) const {
  auto it = share.completion_of.find(operation);
  // A per-operation completion overrides the spec's default completion.
  return it != share.completion_of.end() ? it->second : share.completion;
}

// ---- File system ------------------------------------------------------------------------

std::u16string FakePlatform::FullPath(const std::u16string& path) const {
  std::u16string full = path;
  // Slashes become backslashes before the drive test, so "c:/x/" is absolute.
  std::replace(full.begin(), full.end(), u'/', u'\\');
  bool absolute = full.size() >= 2 && full[1] == u':';
  if (!absolute) full = PathJoin(current_folder, full);
  while (full.size() > 3 && full.back() == u'\\') full.pop_back();
  // A bare drive such as "C:" gets its root backslash back.
  if (full.size() == 2) full += u'\\';
  return full;
}

FakePlatform::Node* FakePlatform::Find(const std::u16string& path) {
  std::lock_guard lock(mutex);
  auto it = nodes.find(FullPath(path));
  return it == nodes.end() ? nullptr : &it->second;
}

void FakePlatform::AddFolder(const std::u16string& path) {
  std::lock_guard lock(mutex);
  std::u16string full = FullPath(path);
  // Marks every ancestor prefix and the path itself as a folder: "C:\a\b" adds "C:\a" and
  // "C:\a\b".
  for (size_t i = 3; i <= full.size(); ++i) {
    if (i == full.size() || full[i] == u'\\') nodes[full.substr(0, i)].folder = true;
  }
  // The root "C:\" is added apart from the loop, because the loop's prefixes end before a
  // backslash and so never include it.
  nodes[full.substr(0, 3)].folder = true;
}

void FakePlatform::AddFile(const std::u16string& path, std::string bytes) {
  std::lock_guard lock(mutex);
  std::u16string full = FullPath(path);
  // Creates any missing parent folders first. An existing node at the path is overwritten and
  // becomes a file.
  AddFolder(ParentOf(full));
  Node& node = nodes[full];
  node.folder = false;
  node.bytes = std::move(bytes);
}

void FakePlatform::Remove(const std::u16string& path) {
  std::lock_guard lock(mutex);
  std::u16string full = FullPath(path);
  // The trailing backslash keeps siblings safe: removing "C:\a" also removes "C:\a\b.txt" but
  // leaves "C:\ab".
  std::u16string prefix = full + u'\\';
  for (auto it = nodes.begin(); it != nodes.end();) {
    bool under = it->first.size() > prefix.size() && !WindowsPathLess()(it->first.substr(0, prefix.size()), prefix) &&
                 !WindowsPathLess()(prefix, it->first.substr(0, prefix.size()));
    if (under || (!WindowsPathLess()(it->first, full) && !WindowsPathLess()(full, it->first)))
      it = nodes.erase(it);
    else
      ++it;
  }
}

std::optional<std::string> FakePlatform::FileBytes(const std::u16string& path) {
  std::lock_guard lock(mutex);
  Node* node = Find(path);
  if (node == nullptr || node->folder) return std::nullopt;
  return node->bytes;
}

std::vector<std::u16string> FakePlatform::ListFolder(const std::u16string& path) {
  std::lock_guard lock(mutex);
  std::u16string full = FullPath(path);
  std::vector<std::u16string> entries;
  for (const auto& [name, node] : nodes) {
    // Keeps direct children only: entries whose parent compares equal to the folder, so
    // grandchildren are left out.
    if (name.size() > full.size() && ParentOf(name).size() == full.size() &&
        !WindowsPathLess()(ParentOf(name), full) && !WindowsPathLess()(full, ParentOf(name)))
      entries.push_back(name);
  }
  return entries;
}

void FakePlatform::RequireParentFolder(const std::u16string& operation, const std::u16string& path) {
  Node* parent = Find(ParentOf(FullPath(path)));
  // A missing parent and a parent that is a file fail alike.
  if (parent == nullptr || !parent->folder) ThrowFakeFailure(operation, path, 3);  // path not found
}

void FakePlatform::CreateDirectories(const std::u16string& path) {
  Enter(u"CreateDirectories", path);
  std::lock_guard lock(mutex);
  std::u16string full = FullPath(path);
  for (size_t i = 3; i <= full.size(); ++i) {
    if (i != full.size() && full[i] != u'\\') continue;
    // An existing file on any prefix of the path blocks the creation, and the failure names that
    // prefix.
    Node* node = Find(full.substr(0, i));
    if (node != nullptr && !node->folder) ThrowFakeFailure(u"CreateDirectoryW", full.substr(0, i), 183);
  }
  AddFolder(full);
}

void FakePlatform::AppendToFile(const std::u16string& path, const std::string& bytes) {
  Enter(u"AppendToFile", path);
  std::lock_guard lock(mutex);
  // Checks are made in this order: parent folder, then folder or read-only target, then a target
  // held open for writing. The first one that fails decides the code.
  RequireParentFolder(u"CreateFileW", path);
  Node* node = Find(path);
  if (node != nullptr && (node->folder || node->read_only)) ThrowFakeFailure(u"CreateFileW", path, 5);
  if (node != nullptr && node->held_open_for_writing) ThrowFakeFailure(u"CreateFileW", path, 32);
  if (node == nullptr) {
    AddFile(path);
    node = Find(path);
  }
  node->bytes += bytes;
  // Appends to a file named pellidor.log are also journalled as log lines.
  if (FullPath(path).ends_with(u"\\pellidor.log")) {
    std::u16string line = Utf16FromUtf8(bytes);
    // Drops the first 24 units and the closing "\r\n". A 30-unit line keeps units 24 to 27, and a
    // shorter one is journalled whole.
    if (line.size() >= 26 && line.ends_with(u"\r\n")) line = line.substr(24, line.size() - 26);
    timeline_.push_back(u"log: " + line);
  }
}

void FakePlatform::WriteWholeFile(const std::u16string& path, const std::string& bytes) {
  Enter(u"WriteWholeFile", path);
  std::lock_guard lock(mutex);
  RequireParentFolder(u"CreateFileW", path);
  Node* node = Find(path);
  if (node != nullptr && (node->folder || node->read_only)) ThrowFakeFailure(u"CreateFileW", path, 5);
  // Unlike appending, a whole write is also refused while the file is held open without delete
  // sharing.
  if (node != nullptr && (node->held_open_for_writing || node->held_open_without_delete_share))
    ThrowFakeFailure(u"CreateFileW", path, 32);
  AddFile(path, bytes);
}

void FakePlatform::MoveFileReplacing(const std::u16string& from, const std::u16string& to) {
  // Journalled under the target path, so fault rules aimed at the target match here.
  Enter(u"MoveFileReplacing", to);
  std::lock_guard lock(mutex);
  Node* source = Find(from);
  if (source == nullptr) ThrowFakeFailure(u"MoveFileExW", from, 2);
  Node* target = Find(to);
  if (target != nullptr && (target->folder || target->read_only)) ThrowFakeFailure(u"MoveFileExW", to, 5);
  if (target != nullptr && (target->held_open_for_writing || target->held_open_without_delete_share))
    ThrowFakeFailure(u"MoveFileExW", to, 32);
  RequireParentFolder(u"MoveFileExW", to);
  std::string bytes = source->bytes;
  // The source is removed before the target is written, with any nodes under the source removed as
  // well.
  Remove(from);
  AddFile(to, std::move(bytes));
}

void FakePlatform::ReplaceFileWhole(const std::u16string& temporary, const std::u16string& target,
                                    std::string_view bytes) {
  // If the write fails, the target is untouched; if the move fails, the temporary file stays
  // behind.
  WriteWholeFile(temporary, std::string(bytes));
  MoveFileReplacing(temporary, target);
}

std::unique_ptr<OutputFile> FakePlatform::CreateNewFile(const std::u16string& path) {
  Enter(u"CreateNewFile", path);
  std::lock_guard lock(mutex);
  // Windows' limits for a program without long-path support: MAX_PATH less
  // its terminating null for the full path, 255 units for one name.
  std::u16string full = FullPath(path);
  // A name is measured after its parent and the backslash, so "C:\" plus a 256-unit name fails
  // even though the full path is under 260 units.
  if (full.size() > 259 || full.size() - ParentOf(full).size() - 1 > 255)
    ThrowFakeFailure(u"CreateFileW", path, 206);  // the file name or extension is too long
  RequireParentFolder(u"CreateFileW", path);
  // An existing path gives null rather than a failure, so a caller can try other names.
  if (Find(path) != nullptr) return nullptr;
  AddFile(path);
  // The output keeps the full path, so a later change of current_folder does not redirect its
  // writes.
  return std::make_unique<FakeOutputFile>(*this, FullPath(path));
}

AsyncOp<void> FakePlatform::CopyAsync(std::shared_ptr<InputStream> input, std::shared_ptr<OutputFile> output) {
  Enter(u"CopyAsync");
  Completion completion = CompletionOf(u"CopyAsync");
  // A failed or cancelled copy touches neither stream; the empty work is only settled by Finish
  // under "CopyAsync".
  if (completion == Completion::Fail || completion == Completion::Cancel) {
    auto op = MakeAsync<void>(u"CopyAsync");
    Finish(op, u"CopyAsync", [] {});
    return op;
  }
  // The real copy over the fake streams: its reads finish as "ReadAsync" is told to.
  return CopyStream(std::move(input), std::move(output));
}

int64_t FakePlatform::GetFileLength(const std::u16string& path) {
  Enter(u"GetFileLength", path);
  std::lock_guard lock(mutex);
  Node* node = Find(path);
  // A folder reads as not found, like a missing path.
  if (node == nullptr || node->folder) ThrowFakeFailure(u"GetFileAttributesExW", path, 2);
  return static_cast<int64_t>(node->bytes.size());
}

std::optional<std::u16string> FakePlatform::GetFullPathName(const std::u16string& path) {
  // An empty path returns nullopt before back() is used.
  if (EnterQuietly(u"GetFullPathName", path) || path.empty()) return std::nullopt;
  std::u16string full = path;
  std::replace(full.begin(), full.end(), u'/', u'\\');
  bool trailing = full.back() == u'\\';
  full = FullPath(full);
  // A trailing backslash that FullPath trimmed is put back, so "C:/a/" gives "C:\a\".
  if (trailing && full.back() != u'\\') full += u'\\';
  return full;
}

PathKind FakePlatform::ProbePath(const std::u16string& path) {
  // A due fault reads as an absent path rather than an error.
  if (EnterQuietly(u"ProbePath", path)) return PathKind::Absent;
  std::lock_guard lock(mutex);
  Node* node = Find(path);
  if (node == nullptr) return PathKind::Absent;
  return node->folder ? PathKind::Folder : PathKind::File;
}

// ---- Processes, boxes, environment, clock ---------------------------------------------

void FakePlatform::StartProcess(const std::u16string& program, const std::u16string& command_line,
                                const std::u16string& working_folder) {
  Enter(u"StartProcess", program);
  std::lock_guard lock(mutex);
  Node* folder = Find(working_folder);
  // The working folder is checked before the program, so with both missing the failure names the
  // folder.
  if (folder == nullptr || !folder->folder)
    ThrowFakeFailure(u"CreateProcessW", program + u", working folder " + working_folder, 267);
  Node* file = Find(program);
  if (file == nullptr || file->folder) ThrowFakeFailure(u"CreateProcessW", program, 2);
  starts.push_back({program, command_line, working_folder});
  timeline_.push_back(u"start: " + command_line);
}

int32_t FakePlatform::ShowMessageBox(const std::u16string& text, const std::u16string& caption, uint32_t type) {
  Enter(u"ShowMessageBox");
  // The missing-box failure is raised after the call is journalled, and no box is recorded.
  if (message_box_missing) throw Failure(u"GetProcAddress(user32.dll, MessageBoxW): not found");
  std::lock_guard lock(mutex);
  boxes.push_back({text, caption, type});
  timeline_.push_back(u"box: " + text);
  return 1;
}

std::optional<std::u16string> FakePlatform::GetEnvironmentVariable(const std::u16string& name) {
  Enter(u"GetEnvironmentVariable", name);
  std::lock_guard lock(mutex);
  auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

std::u16string FakePlatform::GetKnownFolderPath(KnownFolder folder) {
  // The folder's name is journalled as the path, so fault rules can aim at one folder.
  Enter(u"GetKnownFolderPath", folder == KnownFolder::Profile ? u"Profile" : u"RoamingAppData");
  const auto& path = folder == KnownFolder::Profile ? profile_folder : roaming_folder;
  // An unset folder fails with code 2 and no path.
  if (!path) ThrowFakeFailure(u"SHGetKnownFolderPath", u"", 2);
  return *path;
}

LocalTime FakePlatform::GetLocalTime() {
  Enter(u"GetLocalTime");
  return local_time;
}

int64_t FakePlatform::GetSystemTimeTicksSince1970() {
  Enter(u"GetSystemTime");
  return ticks_since_1970;
}

uint32_t FakePlatform::RandomBelow(uint32_t bound) {
  Enter(u"RandomBelow", Decimal(bound));
  std::lock_guard lock(mutex);
  // Queued values are used first, each reduced below bound; with an empty queue it always gives 42
  // % bound.
  if (random_values.empty()) return 42 % bound;
  uint32_t value = random_values.front();
  random_values.pop_front();
  return value % bound;
}

std::shared_ptr<ActivatedEventArgs> FakePlatform::GetActivatedEventArgs() {
  Enter(u"GetActivatedEventArgs");
  // A query error takes precedence over activation_gives_none.
  if (activation_query_error) throw Failure(*activation_query_error);
  if (activation_gives_none) return nullptr;
  return std::make_shared<FakeActivatedEventArgs>(*this);
}

std::u16string FakePlatform::StandardDataFormatId(StandardDataFormat format) {
  Enter(u"StandardDataFormatId");
  switch (format) {
    case StandardDataFormat::Text: return u"Text";
    case StandardDataFormat::WebLink: return u"UniformResourceLocatorW";
    case StandardDataFormat::StorageItems: return u"Shell IDList Array";
  }
  // This is reached only for a value outside the enumeration.
  return u"";
}

}  // namespace pellidor
