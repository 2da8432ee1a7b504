/*
 * Builds fake share-target runtime objects from a description of one activation: activation
 * arguments, the share operation, its data view and property set, web links, storage items and
 * file streams. A single immutable ShareDescription, held through a shared pointer, is passed to
 * every object made from one activation. Getters check its failure sets to throw injected errors,
 * and async getters take their fail, cancel, finish-early and hold plan from it. Control runs from
 * MakeActivatedEventArgs to get_ShareOperation, then get_Data, then the async getters, and ends in
 * OpenReadAsync, which opens a real file as a FileStream. The share operation answers only in the
 * apartment that created it, and it appends its reports to the description's report file.
 */
#include "fake_runtime/share_objects.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "fake_runtime/async_operation.h"
#include "sync.h"
#include "text.h"
#include "winrt_string.h"

namespace pellidor::fake_runtime {
namespace {

using namespace abi;

using SharePointer = std::shared_ptr<const ShareDescription>;

// These are the exact ids that Contains compares against, and FormatNotOffered names them in its
// error message.
constexpr char16_t kTextFormatId[] = u"Text";
constexpr char16_t kWebLinkFormatId[] = u"UniformResourceLocatorW";
constexpr char16_t kStorageItemsFormatId[] = u"Shell IDList Array";

// The UTF-16 buffer is reinterpreted in place, which holds only where wchar_t is 16 bits. The
// pointer stays valid only while text is alive and unchanged.
const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// failing is checked before failing_without_information, so an entry present in both throws the
// error that carries a message. The second form throws E_FAIL with an empty message and
// with_information set to false.
void ThrowIfFailing(const ShareDescription& share, std::u16string_view operation,
                    std::u16string_view argument = {}) {
  if (share.failing.Hits(operation, argument)) {
    throw ComponentError{E_FAIL, InjectedFailureMessage(operation, argument)};
  }
  if (share.failing_without_information.Hits(operation, argument)) {
    throw ComponentError{E_FAIL, {}, /*with_information=*/false};
  }
}

// All three sets are looked up with the same operation and argument pair. The strings are taken by
// value and then moved into the plan.
AsyncPlan PlanOf(const ShareDescription& share, std::u16string operation, std::u16string argument = {}) {
  AsyncPlan plan;
  plan.fail = share.failing.Hits(operation, argument);
  plan.cancel = share.canceled.Hits(operation, argument);
  plan.finish_early = share.finished_early.Hits(operation, argument);
  plan.operation = std::move(operation);
  plan.argument = std::move(argument);
  return plan;
}

// A new operation as the description plans it. Its work waits on the pool
// first when the description holds it; one that finishes early does its work
// on the caller's thread and is never held.
template <class Operation, class Work>
Ref<Operation> MakeOperation(const ShareDescription& share, std::u16string operation, std::u16string argument,
                             Work work) {
  // held must be computed here, because operation and argument are moved into PlanOf on the next
  // line. An entry that is both held and finished early is never held.
  const bool held = share.held.Hits(operation, argument) && !share.finished_early.Hits(operation, argument);
  AsyncPlan plan = PlanOf(share, std::move(operation), std::move(argument));
  // The work is moved into the lambda, and held is captured by value, so the wait decision is
  // fixed when the operation is created.
  return Make<Operation>(std::move(plan), [held, work = std::move(work)] {
    if (held) WaitWhileHeld();
    return work();
  });
}

// The result carries HRESULT_FROM_WIN32(ERROR_NOT_FOUND) and a message such as "GetTextAsync: the
// shared data holds no Text format".
ComponentError FormatNotOffered(std::u16string_view operation, std::u16string_view format_id) {
  return {HRESULT_FROM_WIN32(ERROR_NOT_FOUND), std::u16string(operation) + u": the shared data holds no " +
                                                   std::u16string(format_id) + u" format"};
}

// Returns the stored text as AbsoluteUri without parsing it. A failing entry for "AbsoluteUri"
// makes the getter throw instead.
class UriObject final : public Object<IUriRuntimeClass> {
 public:
  UriObject(SharePointer share, std::u16string text) : share_(std::move(share)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_AbsoluteUri(HSTRING* value) override {
    return Guarded([&] {
      CheckOut(value, u"AbsoluteUri");
      ThrowIfFailing(*share_, u"AbsoluteUri");
      *value = NewHString(text_);
    });
  }

 private:
  SharePointer share_;
  std::u16string text_;
};

// ---- Files and their streams ---------------------------------------------------

class FileStream final
    : public Object<IRandomAccessStreamWithContentType, IRandomAccessStream, IInputStream, IClosable> {
 public:
  // The stream owns the handle. Close or the destructor closes it, whichever runs first.
  FileStream(SharePointer share, std::u16string item_name, HANDLE file)
      : share_(std::move(share)), item_name_(std::move(item_name)), file_(file) {}
  ~FileStream() override { CloseFile(); }

  HRESULT STDMETHODCALLTYPE ReadAsync(IBuffer* buffer, UINT32 count, UINT32,
                                      abi::ReadOperation** operation) override {
    return Guarded([&] {
      CheckOut(operation, u"ReadAsync");
      if (buffer == nullptr) throw ComponentError{E_POINTER, u"ReadAsync: no buffer"};
      // self and target keep the stream and the buffer alive until the read runs, which may happen
      // after the caller has released both. The read is built with Make rather than MakeOperation,
      // so held entries never delay it. Its plan is keyed by item name, so a failure can target
      // one file. The third argument is ignored.
      Ref<FileStream> self(this);
      Ref<IBuffer> target(buffer);
      *operation =
          Make<fake_runtime::ReadOperation>(PlanOf(*share_, u"ReadAsync", item_name_), [self, target, count] {
            return self->ReadInto(target, count);
          }).AddRefed();
    });
  }

  HRESULT STDMETHODCALLTYPE get_Size(UINT64* size) override {
    return Guarded([&] {
      CheckOut(size, u"Size");
      // The lock keeps a concurrent Close from closing the handle during the size query.
      std::lock_guard lock(mutex_);
      if (file_ == INVALID_HANDLE_VALUE) {
        throw ComponentError{kErrorClosed, u"Size(" + item_name_ + u"): the stream is closed"};
      }
      LARGE_INTEGER length;
      if (!GetFileSizeEx(file_, &length)) throw SystemError(u"GetFileSizeEx", item_name_, GetLastError());
      *size = static_cast<UINT64>(length.QuadPart);
    });
  }

  HRESULT STDMETHODCALLTYPE Close() override {
    CloseFile();
    return S_OK;
  }

 private:
  Ref<IBuffer> ReadInto(const Ref<IBuffer>& buffer, UINT32 count) {
    IBufferByteAccess* access = nullptr;
    // The reference that QueryInterface adds is taken over by Adopt below, so it is released on
    // every exit after that point.
    HRESULT hr = buffer->QueryInterface(kIidOf<IBufferByteAccess>, reinterpret_cast<void**>(&access));
    if (FAILED(hr))
      throw ComponentError{hr, u"ReadAsync(" + item_name_ + u"): the buffer gives no IBufferByteAccess"};
    const Ref<IBufferByteAccess> bytes_access = Ref<IBufferByteAccess>::Adopt(access);
    BYTE* bytes = nullptr;
    UINT32 capacity = 0;
    if (FAILED(hr = bytes_access->Buffer(&bytes)) || FAILED(hr = buffer->get_Capacity(&capacity))) {
      throw ComponentError{hr, u"ReadAsync(" + item_name_ + u"): the buffer cannot be reached"};
    }
    // The read never exceeds the buffer's capacity. For example, count 100 with capacity 64 gives
    // wanted 64.
    const UINT32 wanted = std::min(count, capacity);
    UINT32 total = 0;
    {
      std::lock_guard lock(mutex_);
      if (file_ == INVALID_HANDLE_VALUE) {
        throw ComponentError{kErrorClosed, u"ReadAsync(" + item_name_ + u"): the stream is closed"};
      }
      // ReadFile may return fewer bytes than asked, so the loop continues until wanted is reached
      // or a read returns 0, which marks end of file. Example: a 10-byte file with wanted 64 reads
      // 10, then 0, leaving total at 10.
      while (total < wanted) {
        DWORD read = 0;
        if (!ReadFile(file_, bytes + total, wanted - total, &read, nullptr)) {
          throw SystemError(u"ReadFile", item_name_, GetLastError());
        }
        if (read == 0) break;
        total += read;
      }
    }
    // The length is set to the bytes actually read, which is 0 when the stream is already at end
    // of file.
    if (FAILED(hr = buffer->put_Length(total))) {
      throw ComponentError{hr, u"ReadAsync(" + item_name_ + u"): the buffer refused its length"};
    }
    return buffer;
  }

  // std::exchange marks the handle closed under the lock, so a second Close or a later destructor
  // finds INVALID_HANDLE_VALUE and does nothing.
  void CloseFile() {
    std::lock_guard lock(mutex_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE));
  }

  SharePointer share_;
  std::u16string item_name_;
  // Guards file_ across Size, reads running on other threads, and Close.
  Lock mutex_;
  HANDLE file_;
};

// Answers Name and IsOfType from the shared item and returns E_NOTIMPL for every other member.
// IsOfType is true only when the item's type matches the asked type, so item types other than File
// and Folder always give false.
template <class... More>
class StorageItemBase : public Object<IStorageItem, More...> {
 public:
  StorageItemBase(SharePointer share, SharedItem item) : share_(std::move(share)), item_(std::move(item)) {}

  HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) override {
    return Guarded([&] {
      CheckOut(value, u"Name");
      *value = NewHString(item_.name);
    });
  }
  HRESULT STDMETHODCALLTYPE IsOfType(UINT32 type, boolean* value) override {
    return Guarded([&] {
      CheckOut(value, u"IsOfType");
      *value = (item_.type == ItemType::File && type == kStorageItemTypeFile) ||
               (item_.type == ItemType::Folder && type == kStorageItemTypeFolder);
    });
  }
  HRESULT STDMETHODCALLTYPE RenameAsyncOverloadDefaultOptions(HSTRING, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RenameAsync(HSTRING, INT32, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteAsyncOverloadDefaultOptions(void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteAsync(INT32, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBasicPropertiesAsync(void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Path(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Attributes(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DateCreated(INT64*) override { return E_NOTIMPL; }

 protected:
  SharePointer share_;
  SharedItem item_;
};

/// A folder, or an item that is neither file nor folder: nothing to open.
class StorageItemObject final : public StorageItemBase<> {
 public:
  using StorageItemBase::StorageItemBase;
};

// A file item that adds IRandomAccessStreamReference, so a share target can open and read it.
class StorageFileObject final : public StorageItemBase<IRandomAccessStreamReference> {
 public:
  using StorageItemBase::StorageItemBase;

  HRESULT STDMETHODCALLTYPE
  OpenReadAsync(IAsyncOperation<IRandomAccessStreamWithContentType*>** operation) override {
    return Guarded([&] {
      CheckOut(operation, u"OpenReadAsync");
      using Operation =
          AsyncOperation<IRandomAccessStreamWithContentType*, Ref<IRandomAccessStreamWithContentType>>;
      *operation =
          MakeOperation<Operation>(*share_, u"OpenReadAsync", item_.name, [share = share_, item = item_] {
            return Open(share, item);
          }).AddRefed();
    });
  }

 private:
  static Ref<IRandomAccessStreamWithContentType> Open(const SharePointer& share, const SharedItem& item) {
    // Opens the file read-only while allowing other readers and deletion. A missing or unopenable
    // file throws SystemError naming the path and the last error.
    HANDLE file =
        CreateFileW(Wide(item.file_path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw SystemError(u"CreateFileW", item.file_path, GetLastError());
    // From here on the stream owns the handle and closes it.
    Ref<FileStream> stream = Make<FileStream>(share, item.name, file);
    return Ref<IRandomAccessStreamWithContentType>(stream.Get());
  }
};

// Holds a fixed list of items built by GetStorageItemsAsync.
class StorageItemsViewObject final : public Object<StorageItemsView> {
 public:
  explicit StorageItemsViewObject(std::vector<Ref<IStorageItem>> items) : items_(std::move(items)) {}

  HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, IStorageItem** item) override {
    return Guarded([&] {
      CheckOut(item, u"GetAt");
      // Any index equal to or past the size is rejected; for example, GetAt(2) on two items throws
      // kErrorBounds.
      if (index >= items_.size())
        throw ComponentError{kErrorBounds, u"GetAt: the index lies beyond the list"};
      *item = items_[index].AddRefed();
    });
  }
  HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override {
    return Guarded([&] {
      CheckOut(size, u"Size");
      *size = static_cast<UINT32>(items_.size());
    });
  }

 private:
  std::vector<Ref<IStorageItem>> items_;
};

// Only File items can be opened. Folders and every other type get the plain item object.
Ref<IStorageItem> MakeStorageItem(const SharePointer& share, const SharedItem& item) {
  if (item.type == ItemType::File) return Ref<IStorageItem>(Make<StorageFileObject>(share, item).Get());
  return Ref<IStorageItem>(Make<StorageItemObject>(share, item).Get());
}

// ---- The shared data --------------------------------------------------------------

class PropertySetObject final : public Object<IDataPackagePropertySetView> {
 public:
  explicit PropertySetObject(SharePointer share) : share_(std::move(share)) {}
  HRESULT STDMETHODCALLTYPE get_Title(HSTRING* value) override {
    return Guarded([&] {
      CheckOut(value, u"Title");
      ThrowIfFailing(*share_, u"Title");
      *value = NewHString(share_->title);
    });
  }

 private:
  SharePointer share_;
};

// Answers the text, web link and storage-items formats from the description. Every other member
// returns E_NOTIMPL.
class DataViewObject final : public Object<IDataPackageView, IDataPackageView2> {
 public:
  explicit DataViewObject(SharePointer share) : share_(std::move(share)) {}

  HRESULT STDMETHODCALLTYPE get_Properties(IDataPackagePropertySetView** value) override {
    return Guarded([&] {
      CheckOut(value, u"Properties");
      // When has_properties is false, Properties succeeds with a null view rather than throwing an
      // error.
      ThrowIfFailing(*share_, u"Properties");
      *value = share_->has_properties ? Make<PropertySetObject>(share_).AddRefed() : nullptr;
    });
  }

  // Format ids must match exactly, and any other id gives false. Injected failures are keyed by
  // the format id asked for.
  HRESULT STDMETHODCALLTYPE Contains(HSTRING format, boolean* value) override {
    return Guarded([&] {
      CheckOut(value, u"Contains");
      const std::u16string format_id = HString::TextOf(format);
      ThrowIfFailing(*share_, u"Contains", format_id);
      *value = (format_id == kTextFormatId && share_->text) ||
               (format_id == kWebLinkFormatId && share_->offers_web_link) ||
               (format_id == kStorageItemsFormatId && share_->items);
    });
  }

  // The presence check runs inside the work, so missing text fails the operation itself, not the
  // call to GetTextAsync. The work returns a copy of the text.
  HRESULT STDMETHODCALLTYPE GetTextAsync(IAsyncOperation<HSTRING>** operation) override {
    return Guarded([&] {
      CheckOut(operation, u"GetTextAsync");
      *operation =
          MakeOperation<AsyncOperation<HSTRING, std::u16string>>(*share_, u"GetTextAsync", {}, [share = share_] {
            if (!share->text) throw FormatNotOffered(u"GetTextAsync", kTextFormatId);
            return *share->text;
          }).AddRefed();
    });
  }

  // Offering the format and holding a link are separate. A description can offer the web link but
  // hold none, which completes with a null Uri.
  HRESULT STDMETHODCALLTYPE GetWebLinkAsync(IAsyncOperation<IUriRuntimeClass*>** operation) override {
    return Guarded([&] {
      CheckOut(operation, u"GetWebLinkAsync");
      using Operation = AsyncOperation<IUriRuntimeClass*, Ref<IUriRuntimeClass>>;
      *operation = MakeOperation<Operation>(*share_, u"GetWebLinkAsync", {}, [share = share_] {
                     if (!share->offers_web_link)
                       throw FormatNotOffered(u"GetWebLinkAsync", kWebLinkFormatId);
                     if (!share->web_link) return Ref<IUriRuntimeClass>();
                     return Ref<IUriRuntimeClass>(Make<UriObject>(share, *share->web_link).Get());
                   }).AddRefed();
    });
  }

  // Each call builds new item objects, so two calls return distinct objects for the same items.
  HRESULT STDMETHODCALLTYPE GetStorageItemsAsync(IAsyncOperation<StorageItemsView*>** operation) override {
    return Guarded([&] {
      CheckOut(operation, u"GetStorageItemsAsync");
      using Operation = AsyncOperation<StorageItemsView*, Ref<StorageItemsView>>;
      *operation = MakeOperation<Operation>(*share_, u"GetStorageItemsAsync", {}, [share = share_] {
                     if (!share->items)
                       throw FormatNotOffered(u"GetStorageItemsAsync", kStorageItemsFormatId);
                     std::vector<Ref<IStorageItem>> items;
                     for (const SharedItem& item : *share->items)
                       items.push_back(MakeStorageItem(share, item));
                     return Ref<StorageItemsView>(Make<StorageItemsViewObject>(std::move(items)).Get());
                   }).AddRefed();
    });
  }

  HRESULT STDMETHODCALLTYPE get_RequestedOperation(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReportOperationCompleted(UINT32) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AvailableFormats(void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDataAsync(HSTRING, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCustomTextAsync(HSTRING, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetUriAsync(void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHtmlFormatAsync(void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetResourceMapAsync(void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRtfAsync(void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBitmapAsync(void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetApplicationLinkAsync(void**) override { return E_NOTIMPL; }

 private:
  SharePointer share_;
};

// The platform's share operation is not agile (MarshalingBehavior Standard):
// what the share target holds is a proxy that answers only in the apartment
// that took it. So does this one: it offers neither IAgileObject nor the
// free-threaded marshaler, answers a call from another apartment with
// RPC_E_WRONG_THREAD, and notes a release from another apartment in the
// report file.
class ShareOperationObject final : public Object<IShareOperation> {
 public:
  // home_ is the apartment of the thread that called get_ShareOperation, and every later call is
  // checked against it.
  explicit ShareOperationObject(SharePointer share)
      : share_(std::move(share)), home_(Apartment::OfThisThread()) {}

  // Both interfaces are refused before the base lookup, so the object cannot be treated as agile
  // or marshaled free-threaded. out is cleared to null, as QueryInterface requires on failure.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == kIidOf<IAgileObject> || iid == kIidOf<IMarshal>) {
      if (out != nullptr) *out = nullptr;
      return E_NOINTERFACE;
    }
    return Object::QueryInterface(iid, out);
  }

  // A release from another apartment is logged only when a report file is set. The count is always
  // dropped by the base Release.
  ULONG STDMETHODCALLTYPE Release() override {
    const Apartment caller = Apartment::OfThisThread();
    if (!home_.Includes(caller) && share_->report_file) {
      try {
        AppendToFile(*share_->report_file, "ShareOperation released outside its apartment: taken on " +
                                               Utf8Lenient(home_.Describe()) + ", released on " +
                                               Utf8Lenient(caller.Describe()) + "\n");
      } catch (...) {
        // Release cannot fail; the live objects at unload still tell.
      }
    }
    return Object::Release();
  }

  // The apartment check comes first, so a call from the wrong apartment gets RPC_E_WRONG_THREAD
  // even when its out pointer is null or a failure is injected.
  HRESULT STDMETHODCALLTYPE get_Data(IDataPackageView** value) override {
    return Guarded([&] {
      CheckApartment(u"Data");
      CheckOut(value, u"Data");
      ThrowIfFailing(*share_, u"Data");
      *value = share_->has_data ? Make<DataViewObject>(share_).AddRefed() : nullptr;
    });
  }
  HRESULT STDMETHODCALLTYPE ReportStarted() override {
    return Guarded([&] { Report(u"ReportStarted"); });
  }
  HRESULT STDMETHODCALLTYPE ReportCompleted() override {
    return Guarded([&] { Report(u"ReportCompleted"); });
  }

  HRESULT STDMETHODCALLTYPE get_QuickLinkId(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveThisQuickLink() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReportDataRetrieved() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReportSubmittedBackgroundTask() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReportCompletedWithQuickLink(void*) override { return E_NOTIMPL; }

 private:
  void CheckApartment(std::u16string_view method) const {
    const Apartment caller = Apartment::OfThisThread();
    if (home_.Includes(caller)) return;
    throw ComponentError{RPC_E_WRONG_THREAD, std::u16string(method) +
                                                 u": the share operation is not agile: it was taken on " +
                                                 home_.Describe() + u" and cannot be called from " +
                                                 caller.Describe()};
  }

  // The report name and a newline are appended only after both checks pass, so an injected failure
  // leaves nothing in the file.
  void Report(const std::u16string& name) {
    CheckApartment(name);
    ThrowIfFailing(*share_, name);
    if (share_->report_file) AppendToFile(*share_->report_file, Utf8Lenient(name) + "\n");
  }

  SharePointer share_;
  const Apartment home_;
};

// ---- The activation ------------------------------------------------------------------

template <class... More>
class ActivatedArgsBase : public Object<IActivatedEventArgs, More...> {
 public:
  // kind_ is stored as given and returned unchanged by Kind.
  ActivatedArgsBase(SharePointer share, int32_t kind) : share_(std::move(share)), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Kind(INT32* value) override {
    return Guarded([&] {
      CheckOut(value, u"Kind");
      ThrowIfFailing(*share_, u"Kind");
      *value = kind_;
    });
  }

 protected:
  SharePointer share_;
  int32_t kind_;
};

/// Arguments that cannot be taken as share-target arguments.
class ActivatedArgs final : public ActivatedArgsBase<> {
 public:
  using ActivatedArgsBase::ActivatedArgsBase;
};

// Every get_ShareOperation call creates a new share operation, each one bound to the apartment of
// that call.
class ShareTargetArgs final : public ActivatedArgsBase<IShareTargetActivatedEventArgs> {
 public:
  using ActivatedArgsBase::ActivatedArgsBase;
  HRESULT STDMETHODCALLTYPE get_ShareOperation(IShareOperation** value) override {
    return Guarded([&] {
      CheckOut(value, u"ShareOperation");
      ThrowIfFailing(*share_, u"ShareOperation");
      *value = share_->has_share_operation ? Make<ShareOperationObject>(share_).AddRefed() : nullptr;
    });
  }
};

}  // namespace

// query_error is checked first and takes precedence over no_arguments, which returns an empty Ref.
Ref<IActivatedEventArgs> MakeActivatedEventArgs(ActivationDescription activation) {
  if (activation.query_error) throw ComponentError{E_FAIL, *activation.query_error};
  if (activation.no_arguments) return {};
  // This is read before activation.share is moved out on the next line.
  const bool share_target = activation.OffersShareTarget();
  // One const description is shared by every object created from this activation, and it lives
  // until the last of them is released.
  auto share = std::make_shared<const ShareDescription>(std::move(activation.share));
  if (share_target) return Ref<IActivatedEventArgs>(Make<ShareTargetArgs>(share, activation.kind).Get());
  return Ref<IActivatedEventArgs>(Make<ActivatedArgs>(share, activation.kind).Get());
}

}  // namespace pellidor::fake_runtime
