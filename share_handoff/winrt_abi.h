// The Windows Runtime interfaces that pellidor calls, declared at the ABI:
// each is a COM interface over IInspectable with a fixed IID and a fixed
// order of methods. mingw-w64 declares few of them, and its storage and
// foundation headers do not compile as C++ with g++, so they are declared
// here; winrt_abi_win32_test.cc checks every IID and every method's slot
// against the platform's published values.
//
// A method is declared only up to the last slot that pellidor or its test
// component needs; later slots of the platform's interface exist but are
// never reached through these declarations. Parameters of methods that
// nobody calls are typed loosely (void*), as only their slot matters.
#pragma once

#include <windows.h>
#include <inspectable.h>
#include <objidl.h>
#include <asyncinfo.h>
#include <activation.h>

#include <cstdint>

namespace pellidor::abi {

/// The IID of an ABI interface; specialised for every interface used.
template <class Interface>
inline constexpr GUID kIidOf = Interface::kIid;

// Interfaces taken from the platform headers carry no kIid member, so the primary template would
// not compile for them. Each such interface gets its IID here as an explicit specialisation.
template <>
inline constexpr GUID kIidOf<IUnknown> = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
template <>
inline constexpr GUID kIidOf<IInspectable> = {
    0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};
// Well-known COM semantics: a QueryInterface for this IID succeeds only on an object that may be
// called from any apartment without marshaling.
template <>
inline constexpr GUID kIidOf<IAgileObject> = {
    0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};
template <>
inline constexpr GUID kIidOf<IMarshal> = {0x00000003, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Declared by asyncinfo.h, not here. In abi_facts its methods sit at slots 6 to 10, after the six
// slots of IUnknown and IInspectable.
template <>
inline constexpr GUID kIidOf<IAsyncInfo> = {0x00000036, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
template <>
inline constexpr GUID kIidOf<IActivationFactory> = {
    0x00000035, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Only the IID is needed here, to query for the interface; its methods come from the platform
// headers.
template <>
inline constexpr GUID kIidOf<IErrorInfo> = {0x1cf2b120, 0x547d, 0x101b, {0x8e, 0x65, 0x08, 0x00, 0x2b, 0x2b, 0xd1, 0x19}};

// Values of the platform's enumerations that pellidor uses.
inline constexpr uint32_t kStorageItemTypeFile = 1;
// Passed as the type argument of IStorageItem::IsOfType. These must equal
// abi_facts::kStorageItemTypesFile and kStorageItemTypesFolder.
inline constexpr uint32_t kStorageItemTypeFolder = 2;
// The options argument of IInputStream::ReadAsync. It must equal
// abi_facts::kInputStreamOptionsNone.
inline constexpr uint32_t kInputStreamOptionsNone = 0;

// ---- Error information --------------------------------------------------------

/// Windows' richer error information for a failed Windows Runtime call.
struct IRestrictedErrorInfo : IUnknown {
  // The base is IUnknown, not IInspectable, so its own methods start at slot 3: GetErrorDetails is
  // 3 and GetReference is 4, as in abi_facts.
  static constexpr GUID kIid = {0x82ba7092, 0x4c88, 0x427d, {0xa7, 0xbc, 0x16, 0xdd, 0x93, 0xfe, 0xb6, 0x7e}};
  // By COM convention each BSTR it fills belongs to the caller, who frees it with SysFreeString.
  // error receives the HRESULT the details describe.
  virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                                    BSTR* restricted_description, BSTR* capability_sid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};

// ---- Windows.Foundation ---------------------------------------------------------

struct IClosable : IInspectable {
  // IInspectable's slots 0 to 5 come first, so Close is slot 6.
  static constexpr GUID kIid = {0x30d5a829, 0x7fa4, 0x4026, {0x83, 0xbb, 0xd7, 0x5b, 0xae, 0x4e, 0xa9, 0x9e}};
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

/// The default interface of Windows.Foundation.Uri.
struct IUriRuntimeClass : IInspectable {
  static constexpr GUID kIid = {0x9e365e57, 0x48b2, 0x4160, {0x95, 0x6f, 0xc7, 0x38, 0x51, 0x20, 0xbb, 0xfc}};
  // Slot 6. By Windows Runtime convention the HSTRING it fills is the caller's, to be released
  // with WindowsDeleteString.
  virtual HRESULT STDMETHODCALLTYPE get_AbsoluteUri(HSTRING* value) = 0;
};

// Forward declared because the completion handler's Invoke takes a pointer to the operation, while
// the operation's put_Completed takes the handler.
template <class Result>
struct IAsyncOperation;

/// AsyncOperationCompletedHandler<T>: a delegate, so IUnknown alone precedes it.
template <class Result>
struct IAsyncOperationCompletedHandler : IUnknown {
  // A delegate derives from IUnknown, so Invoke is slot 3. The IID is not a member: each
  // instantiation gets it from a kIidOf specialisation below, and kIidOf of an unspecialised one
  // does not compile.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperation<Result>* operation, ::AsyncStatus status) = 0;
};

/// IAsyncOperation<T>; `Result` is T's ABI type (HSTRING, an interface pointer).
template <class Result>
struct IAsyncOperation : IInspectable {
  // Slots 6 to 8. The template has no kIid, so every Result used needs its own kIidOf
  // specialisation further down.
  virtual HRESULT STDMETHODCALLTYPE put_Completed(IAsyncOperationCompletedHandler<Result>* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(IAsyncOperationCompletedHandler<Result>** handler) = 0;
  // For an interface Result the caller receives a reference it must Release. For example,
  // IAsyncOperation<IUriRuntimeClass*> fills an IUriRuntimeClass*.
  virtual HRESULT STDMETHODCALLTYPE GetResults(Result* results) = 0;
};

// The same mutual forward declaration as for IAsyncOperation; ReadOperation below is its one
// instantiation here.
template <class Result, class Progress>
struct IAsyncOperationWithProgress;

template <class Result, class Progress>
struct IAsyncOperationWithProgressCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperationWithProgress<Result, Progress>* operation,
                                           ::AsyncStatus status) = 0;
};

template <class Result, class Progress>
struct IAsyncOperationWithProgress : IInspectable {
  // Typed loosely because nothing calls it. Still, its two slots, 6 and 7, are what place
  // put_Completed at 8 and GetResults at 10.
  virtual HRESULT STDMETHODCALLTYPE put_Progress(void* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Progress(void** handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Completed(
      IAsyncOperationWithProgressCompletedHandler<Result, Progress>* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(
      IAsyncOperationWithProgressCompletedHandler<Result, Progress>** handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResults(Result* results) = 0;
};

/// IVectorView<T>; `Item` is T's ABI type.
template <class Item>
struct IVectorView : IInspectable {
  // GetAt is slot 6 and get_Size is slot 7; later IVectorView methods are not declared. For an
  // interface Item, GetAt hands back a reference the caller must Release.
  virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, Item* item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
};

// ---- Windows.Storage.Streams ----------------------------------------------------

struct IBuffer : IInspectable {
  // Slots 6 to 8. The bytes themselves are not reached through this interface but by querying
  // IBufferByteAccess.
  static constexpr GUID kIid = {0x905a0fe0, 0xbc53, 0x11df, {0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda}};
  virtual HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Length(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Length(UINT32 value) = 0;
};

/// Classic COM (robuffer.h): the bytes behind an IBuffer.
struct IBufferByteAccess : IUnknown {
  // Classic COM over IUnknown, so Buffer is slot 3, not 6.
  static constexpr GUID kIid = {0x905a0fef, 0xbc53, 0x11df, {0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda}};
  virtual HRESULT STDMETHODCALLTYPE Buffer(BYTE** value) = 0;
};

using ReadOperation = IAsyncOperationWithProgress<IBuffer*, UINT32>;

struct IInputStream : IInspectable {
  static constexpr GUID kIid = {0x905a0fe2, 0xbc53, 0x11df, {0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda}};
  // Slot 6. options takes kInputStreamOptionsNone, and count is a UINT32, so one call asks for at
  // most 4,294,967,295 bytes. The operation completes with an IBuffer.
  virtual HRESULT STDMETHODCALLTYPE ReadAsync(IBuffer* buffer, UINT32 count, UINT32 options,
                                              ReadOperation** operation) = 0;
};

// Only get_Size at slot 6 is declared; it gives the stream's length in bytes as a UINT64.
struct IRandomAccessStream : IInspectable {
  static constexpr GUID kIid = {0x905a0fe1, 0xbc53, 0x11df, {0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda}};
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT64* value) = 0;
};

/// No methods of its own: the stream's other interfaces are reached by QI.
struct IRandomAccessStreamWithContentType : IInspectable {
  // Declared so that kIidOf and QueryInterface can name it. It is the result type of
  // OpenReadAsync, and its IID also enters that operation's instantiation signature in abi_facts.
  static constexpr GUID kIid = {0xcc254827, 0x4b3d, 0x438f, {0x92, 0x32, 0x10, 0xc7, 0x6b, 0xc7, 0xe0, 0x38}};
};

struct IRandomAccessStreamReference : IInspectable {
  static constexpr GUID kIid = {0x33ee3134, 0x1dd6, 0x4e3a, {0x80, 0x67, 0xd1, 0xc1, 0x62, 0xe8, 0x64, 0x2b}};
  // Slot 6. The operation's IID comes from the kIidOf specialisation for
  // IAsyncOperation<IRandomAccessStreamWithContentType*>.
  virtual HRESULT STDMETHODCALLTYPE OpenReadAsync(IAsyncOperation<IRandomAccessStreamWithContentType*>** operation) = 0;
};

// ---- Windows.Storage --------------------------------------------------------------

struct IStorageItem : IInspectable {
  // Ten methods fill slots 6 to 15 in the platform's order, so that get_Name, get_Path and
  // IsOfType land on slots 11, 12 and 15. Removing or reordering any method above them would shift
  // those calls onto other methods.
  static constexpr GUID kIid = {0x4207a996, 0xca2f, 0x42f7, {0xbd, 0xe8, 0x8b, 0x10, 0x45, 0x7a, 0x7f, 0x30}};
  virtual HRESULT STDMETHODCALLTYPE RenameAsyncOverloadDefaultOptions(HSTRING desired_name, void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenameAsync(HSTRING desired_name, INT32 option, void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteAsyncOverloadDefaultOptions(void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteAsync(INT32 option, void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBasicPropertiesAsync(void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Path(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Attributes(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DateCreated(INT64* value) = 0;
  // type takes kStorageItemTypeFile (1) or kStorageItemTypeFolder (2). boolean is the one-byte
  // type from the RPC headers, not C++ bool.
  virtual HRESULT STDMETHODCALLTYPE IsOfType(UINT32 type, boolean* value) = 0;
};

using StorageItemsView = IVectorView<IStorageItem*>;

// ---- Windows.ApplicationModel.DataTransfer ------------------------------------------

struct IDataPackagePropertySetView : IInspectable {
  static constexpr GUID kIid = {0xb94cec01, 0x0c1a, 0x4c57, {0xbe, 0x55, 0x75, 0xd0, 0x12, 0x89, 0x73, 0x5d}};
  // Slot 6; the HSTRING it fills is the caller's to delete.
  virtual HRESULT STDMETHODCALLTYPE get_Title(HSTRING* value) = 0;
};

// Fourteen methods fill slots 6 to 19. The ones with void** parameters only keep the order, so
// that the typed calls reach their slots.
struct IDataPackageView : IInspectable {
  static constexpr GUID kIid = {0x7b840471, 0x5900, 0x4d85, {0xa9, 0x0b, 0x10, 0xcb, 0x85, 0xfe, 0x35, 0x52}};
  virtual HRESULT STDMETHODCALLTYPE get_Properties(IDataPackagePropertySetView** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RequestedOperation(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReportOperationCompleted(UINT32 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AvailableFormats(void** format_ids) = 0;
  // format_id is a format name such as one from IStandardDataFormatsStatics; value tells whether
  // the package offers that format.
  virtual HRESULT STDMETHODCALLTYPE Contains(HSTRING format_id, boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDataAsync(HSTRING format_id, void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTextAsync(IAsyncOperation<HSTRING>** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCustomTextAsync(HSTRING format_id, void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUriAsync(void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHtmlFormatAsync(void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResourceMapAsync(void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRtfAsync(void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBitmapAsync(void** operation) = 0;
  // Slot 19, because 13 methods come after the 6 inherited slots. A missing or reordered method
  // above would send this call to a different method.
  virtual HRESULT STDMETHODCALLTYPE GetStorageItemsAsync(IAsyncOperation<StorageItemsView*>** operation) = 0;
};

/// GetWebLinkAsync lives here, reached from the data view by QI.
struct IDataPackageView2 : IInspectable {
  static constexpr GUID kIid = {0x40ecba95, 0x2450, 0x4c1d, {0xb6, 0xb4, 0xed, 0x45, 0x46, 0x3d, 0xee, 0x9c}};
  virtual HRESULT STDMETHODCALLTYPE GetApplicationLinkAsync(void** operation) = 0;
  // Slot 7; GetApplicationLinkAsync only holds slot 6. The operation completes with a Uri whose
  // get_AbsoluteUri gives the link as text.
  virtual HRESULT STDMETHODCALLTYPE GetWebLinkAsync(IAsyncOperation<IUriRuntimeClass*>** operation) = 0;
};

// Slots 6 to 11, in abi_facts' order. Each getter fills an HSTRING naming a standard format, which
// the caller must delete.
struct IStandardDataFormatsStatics : IInspectable {
  static constexpr GUID kIid = {0x7ed681a1, 0xa880, 0x40c9, {0xb4, 0xed, 0x0b, 0xee, 0x1e, 0x15, 0xf5, 0x49}};
  virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Uri(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Html(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Rtf(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bitmap(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StorageItems(HSTRING* value) = 0;
};

/// WebLink lives here.
struct IStandardDataFormatsStatics2 : IInspectable {
  static constexpr GUID kIid = {0x42a254f4, 0x9d76, 0x42e8, {0x86, 0x1b, 0x47, 0xc2, 0x5d, 0xd0, 0xcf, 0x71}};
  // Slot 6, with get_ApplicationLink at 7. This is a separate interface with its own IID, so it is
  // reached by its own QueryInterface.
  virtual HRESULT STDMETHODCALLTYPE get_WebLink(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ApplicationLink(HSTRING* value) = 0;
};

// Slots 6 to 13. ReportCompleted is the last of them, so all seven methods before it are declared
// to place it.
struct IShareOperation : IInspectable {
  static constexpr GUID kIid = {0x2246bab8, 0xd0f8, 0x41c1, {0xa8, 0x2a, 0x41, 0x37, 0xdb, 0x65, 0x04, 0xfb}};
  // Slot 6. The view it fills holds a reference the caller must Release.
  virtual HRESULT STDMETHODCALLTYPE get_Data(IDataPackageView** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_QuickLinkId(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveThisQuickLink() = 0;
  virtual HRESULT STDMETHODCALLTYPE ReportStarted() = 0;
  virtual HRESULT STDMETHODCALLTYPE ReportDataRetrieved() = 0;
  virtual HRESULT STDMETHODCALLTYPE ReportSubmittedBackgroundTask() = 0;
  virtual HRESULT STDMETHODCALLTYPE ReportCompletedWithQuickLink(void* quick_link) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReportCompleted() = 0;
};

// ---- Windows.ApplicationModel(.Activation) ---------------------------------------------

struct IActivatedEventArgs : IInspectable {
  static constexpr GUID kIid = {0xcf651713, 0xcd08, 0x4fd8, {0xb6, 0x97, 0xa2, 0x81, 0xb6, 0x54, 0x4e, 0x2e}};
  // Slot 6. The activation kind is returned as an INT32 enumeration value.
  virtual HRESULT STDMETHODCALLTYPE get_Kind(INT32* value) = 0;
};

struct IShareTargetActivatedEventArgs : IInspectable {
  static constexpr GUID kIid = {0x4bdaf9c8, 0xcdb2, 0x4acb, {0xbf, 0xc3, 0x66, 0x48, 0x56, 0x33, 0x78, 0xec}};
  // Its only method, slot 6. The operation it fills is the caller's to Release.
  virtual HRESULT STDMETHODCALLTYPE get_ShareOperation(IShareOperation** value) = 0;
};

struct IAppInstanceStatics : IInspectable {
  static constexpr GUID kIid = {0x9d11e77f, 0x9ea6, 0x47af, {0xa6, 0xec, 0x46, 0x78, 0x4c, 0x5b, 0xa2, 0x54}};
  virtual HRESULT STDMETHODCALLTYPE get_RecommendedInstance(void** value) = 0;
  // Slot 7; get_RecommendedInstance, typed loosely, only keeps slot 6.
  virtual HRESULT STDMETHODCALLTYPE GetActivatedEventArgs(IActivatedEventArgs** result) = 0;
};

// ---- Parameterized instantiations ------------------------------------------------------

template <>
inline constexpr GUID kIidOf<IAsyncOperation<HSTRING>> = {
    0x3e1fe603, 0xf897, 0x5263, {0xb3, 0x28, 0x08, 0x06, 0x42, 0x6b, 0x8a, 0x79}};
// The handler passed to IAsyncOperation<HSTRING>::put_Completed. An instantiation's IID is derived
// from the signature listed with it in abi_facts, not assigned freely.
template <>
inline constexpr GUID kIidOf<IAsyncOperationCompletedHandler<HSTRING>> = {
    0xb79a741f, 0x7fb5, 0x50ae, {0x9e, 0x99, 0x91, 0x12, 0x01, 0xec, 0x3d, 0x41}};
template <>
inline constexpr GUID kIidOf<IAsyncOperation<IUriRuntimeClass*>> = {
    0x641cb9dd, 0xa28d, 0x59e2, {0xb8, 0xdb, 0xa2, 0x27, 0xed, 0xa6, 0xcf, 0x2e}};
template <>
inline constexpr GUID kIidOf<IAsyncOperationCompletedHandler<IUriRuntimeClass*>> = {
    0xad46f1cc, 0x2bb0, 0x585c, {0x98, 0x85, 0x03, 0xc2, 0x78, 0x0d, 0x4d, 0x58}};
// The result type of IDataPackageView::GetStorageItemsAsync; its signature in abi_facts nests
// IStorageItem's IID.
template <>
inline constexpr GUID kIidOf<StorageItemsView> = {
    0x85575a41, 0x06cb, 0x58d0, {0xb9, 0x8a, 0x7c, 0x8f, 0x06, 0xe6, 0xe9, 0xd7}};
template <>
inline constexpr GUID kIidOf<IAsyncOperation<StorageItemsView*>> = {
    0x4b1c0fd7, 0x7a01, 0x5e7a, {0xa6, 0xfe, 0xbe, 0x45, 0x00, 0x28, 0x3f, 0x23}};
template <>
inline constexpr GUID kIidOf<IAsyncOperationCompletedHandler<StorageItemsView*>> = {
    0x51436e75, 0xace1, 0x5a68, {0xb2, 0x60, 0xf8, 0x43, 0xb8, 0x46, 0xf0, 0xdb}};
template <>
inline constexpr GUID kIidOf<IAsyncOperation<IRandomAccessStreamWithContentType*>> = {
    0xc4a57c5e, 0x32b0, 0x55b3, {0xad, 0x13, 0xce, 0x1c, 0x23, 0x04, 0x1e, 0xd6}};
template <>
inline constexpr GUID kIidOf<IAsyncOperationCompletedHandler<IRandomAccessStreamWithContentType*>> = {
    0x3dddecf4, 0x1d39, 0x58e8, {0x83, 0xb1, 0xdb, 0xed, 0x54, 0x1c, 0x7f, 0x35}};
// The read operation from IInputStream::ReadAsync, with Result IBuffer* and progress UINT32,
// matching the u4 in its abi_facts signature.
template <>
inline constexpr GUID kIidOf<ReadOperation> = {
    0xd26b2819, 0x897f, 0x5c7d, {0x84, 0xd6, 0x56, 0xd7, 0x96, 0x56, 0x14, 0x31}};
template <>
inline constexpr GUID kIidOf<IAsyncOperationWithProgressCompletedHandler<IBuffer*, UINT32>> = {
    0x06386a7a, 0xe009, 0x5b0b, {0xab, 0x68, 0xa8, 0xe4, 0x8b, 0x51, 0x66, 0x47}};

// ---- Runtime classes ---------------------------------------------------------------------

inline constexpr wchar_t kAppInstanceClass[] = L"Windows.ApplicationModel.AppInstance";
// Wide text, as the W string functions that build an HSTRING take it. It must spell the same class
// as abi_facts::kStandardDataFormatsClass.
inline constexpr wchar_t kStandardDataFormatsClass[] = L"Windows.ApplicationModel.DataTransfer.StandardDataFormats";

}  // namespace pellidor::abi
