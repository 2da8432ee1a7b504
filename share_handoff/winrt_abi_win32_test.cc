// The ABI declarations against the platform's facts (winrt_abi_facts.h): a
// wrong IID or slot would pass every test against a component built from the
// same declarations and fail only on Windows, so each is checked here on its
// own: every IID, the IIDs of generic instantiations recomputed from their
// signatures, and the slot that each declared method really enters.
#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "winrt_abi.h"
#include "winrt_abi_facts.h"

namespace pellidor {
namespace {

using namespace abi;

// Returns the first entry of abi_facts::kInterfaces whose name matches exactly. On a miss it
// records a non-fatal failure and returns null, so each caller skips just that check and the rest
// of the test still runs.
const abi_facts::Interface* FactsOf(std::string_view name) {
  for (const abi_facts::Interface& facts : abi_facts::kInterfaces) {
    if (facts.name == name) return &facts;
  }
  ADD_FAILURE() << "no facts for " << name;
  return nullptr;
}

// Formats a GUID in the lowercase 8-4-4-4-12 form that the facts' iid strings are compared
// against. Data4[0..1] form the fourth group and Data4[2..7] the last. The 36 characters plus the
// terminator fit in the 40-byte buffer.
std::string GuidText(const GUID& guid) {
  char text[40];
  // Data1 is cast to unsigned long so the argument matches %08lx whatever integer type the headers
  // give it.
  std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

// Compares the IID the declarations give Interface with the platform's, both as text, so a
// mismatch prints both forms. When FactsOf found nothing, the failure is already recorded and
// nothing more is checked.
template <class Interface>
void ExpectIid(std::string_view name) {
  if (const abi_facts::Interface* facts = FactsOf(name)) {
    EXPECT_EQ(GuidText(kIidOf<Interface>), facts->iid) << name;
  }
}

// Generic instantiations are named with the exact template arguments the component uses, so the
// IID under test is the one the code would really pass to QueryInterface.
TEST(WinrtAbiTest, EveryDeclaredIidIsThePlatforms) {
  ExpectIid<IUnknown>("IUnknown");
  ExpectIid<IInspectable>("IInspectable");
  ExpectIid<IAgileObject>("IAgileObject");
  ExpectIid<IMarshal>("IMarshal");
  ExpectIid<IErrorInfo>("IErrorInfo");
  ExpectIid<IActivationFactory>("IActivationFactory");
  ExpectIid<IRestrictedErrorInfo>("IRestrictedErrorInfo");
  ExpectIid<IAsyncInfo>("IAsyncInfo");
  ExpectIid<IClosable>("IClosable");
  ExpectIid<IUriRuntimeClass>("IUriRuntimeClass");
  ExpectIid<IBuffer>("IBuffer");
  ExpectIid<IBufferByteAccess>("IBufferByteAccess");
  ExpectIid<IInputStream>("IInputStream");
  ExpectIid<IRandomAccessStream>("IRandomAccessStream");
  ExpectIid<IRandomAccessStreamWithContentType>("IRandomAccessStreamWithContentType");
  ExpectIid<IRandomAccessStreamReference>("IRandomAccessStreamReference");
  ExpectIid<IStorageItem>("IStorageItem");
  ExpectIid<IDataPackagePropertySetView>("IDataPackagePropertySetView");
  ExpectIid<IDataPackageView>("IDataPackageView");
  ExpectIid<IDataPackageView2>("IDataPackageView2");
  ExpectIid<IStandardDataFormatsStatics>("IStandardDataFormatsStatics");
  ExpectIid<IStandardDataFormatsStatics2>("IStandardDataFormatsStatics2");
  ExpectIid<IShareOperation>("IShareOperation");
  ExpectIid<IActivatedEventArgs>("IActivatedEventArgs");
  ExpectIid<IShareTargetActivatedEventArgs>("IShareTargetActivatedEventArgs");
  ExpectIid<IAppInstanceStatics>("IAppInstanceStatics");

  ExpectIid<IAsyncOperation<HSTRING>>("IAsyncOperation<String>");
  ExpectIid<IAsyncOperationCompletedHandler<HSTRING>>("AsyncOperationCompletedHandler<String>");
  ExpectIid<IAsyncOperation<IUriRuntimeClass*>>("IAsyncOperation<Uri>");
  ExpectIid<IAsyncOperationCompletedHandler<IUriRuntimeClass*>>("AsyncOperationCompletedHandler<Uri>");
  ExpectIid<StorageItemsView>("IVectorView<IStorageItem>");
  ExpectIid<IAsyncOperation<StorageItemsView*>>("IAsyncOperation<IVectorView<IStorageItem>>");
  ExpectIid<IAsyncOperationCompletedHandler<StorageItemsView*>>(
      "AsyncOperationCompletedHandler<IVectorView<IStorageItem>>");
  ExpectIid<IAsyncOperation<IRandomAccessStreamWithContentType*>>(
      "IAsyncOperation<IRandomAccessStreamWithContentType>");
  ExpectIid<IAsyncOperationCompletedHandler<IRandomAccessStreamWithContentType*>>(
      "AsyncOperationCompletedHandler<IRandomAccessStreamWithContentType>");
  ExpectIid<ReadOperation>("IAsyncOperationWithProgress<IBuffer,UInt32>");
  ExpectIid<IAsyncOperationWithProgressCompletedHandler<IBuffer*, UINT32>>(
      "AsyncOperationWithProgressCompletedHandler<IBuffer,UInt32>");
}

// The mingw-w64 headers are a second, independent source. Only these six interfaces are checked
// against them, some through __uuidof and some through their IID_ constants.
TEST(WinrtAbiTest, MingwsOwnDeclarationsAgreeWhereItHasThem) {
  EXPECT_EQ(GuidText(__uuidof(IAsyncInfo)), GuidText(kIidOf<IAsyncInfo>));
  EXPECT_EQ(GuidText(__uuidof(IInspectable)), GuidText(kIidOf<IInspectable>));
  EXPECT_EQ(GuidText(IID_IAgileObject), GuidText(kIidOf<IAgileObject>));
  EXPECT_EQ(GuidText(IID_IMarshal), GuidText(kIidOf<IMarshal>));
  EXPECT_EQ(GuidText(IID_IErrorInfo), GuidText(kIidOf<IErrorInfo>));
  EXPECT_EQ(GuidText(__uuidof(IActivationFactory)), GuidText(kIidOf<IActivationFactory>));
}

// Enumeration values are integers the platform fixes, and class names are runtime class
// identifiers. A wrong value here fails only against the real platform.
TEST(WinrtAbiTest, EnumerationValuesAndClassNames) {
  EXPECT_EQ(kStorageItemTypeFile, abi_facts::kStorageItemTypesFile);
  EXPECT_EQ(kStorageItemTypeFolder, abi_facts::kStorageItemTypesFolder);
  EXPECT_EQ(kInputStreamOptionsNone, abi_facts::kInputStreamOptionsNone);
  // The facts' class names are character ranges, widened one element at a time. The declared names
  // are compared as whole wide strings, so a missing or extra character fails.
  EXPECT_EQ(std::wstring(kAppInstanceClass),
            std::wstring(abi_facts::kAppInstanceClass.begin(), abi_facts::kAppInstanceClass.end()));
  EXPECT_EQ(std::wstring(kStandardDataFormatsClass),
            std::wstring(abi_facts::kStandardDataFormatsClass.begin(), abi_facts::kStandardDataFormatsClass.end()));
}

// ---- Generic instantiations: UUIDv5 of the signature in the WinRT namespace ----

std::array<unsigned char, 20> Sha1(const std::string& bytes) {
  // Computes SHA-1 through CNG: open the provider, create a hash object, feed the bytes, finish
  // into the 20-byte digest, then destroy the hash and close the provider. Each step must return
  // 0, the success status; a nonzero status is reported as a test failure.
  std::array<unsigned char, 20> digest{};
  BCRYPT_ALG_HANDLE sha1 = nullptr;
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&sha1, BCRYPT_SHA1_ALGORITHM, nullptr, 0), 0);
  BCRYPT_HASH_HANDLE hash = nullptr;
  EXPECT_EQ(BCryptCreateHash(sha1, &hash, nullptr, 0, nullptr, 0, 0), 0);
  // BCryptHashData declares its input as non-const PUCHAR, hence the const_cast.
  EXPECT_EQ(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                           static_cast<ULONG>(bytes.size()), 0),
            0);
  EXPECT_EQ(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0), 0);
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(sha1, 0);
  return digest;
}

// Builds a name-based GUID. It hashes the 16 namespace bytes followed by the signature's bytes
// exactly as given, keeps the first 16 bytes of the digest, and stamps the version and variant
// bits into them.
std::string IidOfSignature(std::string_view signature) {
  static const unsigned char kNamespace[16] = {0x11, 0xf4, 0x7a, 0xd5, 0x7b, 0x73, 0x42, 0xc0,
                                               0xab, 0xae, 0x87, 0x8b, 0x1e, 0x16, 0xad, 0xee};
  // The namespace bytes go first and the signature is appended unchanged; any difference in
  // spacing or case gives a different IID.
  std::string input(reinterpret_cast<const char*>(kNamespace), sizeof kNamespace);
  input += signature;
  std::array<unsigned char, 20> hash = Sha1(input);
  // Keeps the low nibble and sets the high nibble to 5, the version. For example, a digest byte
  // 0xa7 becomes 0x57.
  hash[6] = static_cast<unsigned char>((hash[6] & 0x0F) | 0x50);
  // Keeps the low six bits and sets the top two to binary 10, the variant. For example, 0xff
  // becomes 0xbf.
  hash[8] = static_cast<unsigned char>((hash[8] & 0x3F) | 0x80);
  GUID guid;
  // Reads digest bytes 0..3 big-endian into Data1, so the text form shows them in digest order.
  // Bytes 1b 0d 35 70 give Data1 0x1b0d3570 and the text "1b0d3570". Data2 and Data3 are built the
  // same way from bytes 4..5 and 6..7.
  guid.Data1 = (static_cast<unsigned long>(hash[0]) << 24) | (hash[1] << 16) | (hash[2] << 8) | hash[3];
  guid.Data2 = static_cast<unsigned short>((hash[4] << 8) | hash[5]);
  guid.Data3 = static_cast<unsigned short>((hash[6] << 8) | hash[7]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = hash[8 + i];
  return GuidText(guid);
}

// The reference pair first checks the hashing itself, independently of the facts table. The loop
// then recomputes every fact that carries a signature; entries with an empty signature are
// non-generic and skipped.
TEST(WinrtAbiTest, GenericInstantiationIidsFollowFromTheirSignatures) {
  // A known pair from outside this table: IMap<String, Object>.
  EXPECT_EQ(IidOfSignature("pinterface({3c2925fe-8519-45c1-aa79-197b6718c1c1};string;cinterface(IInspectable))"),
            "1b0d3570-0877-5ec2-8a2c-3b9539506aca");
  int generic = 0;
  for (const abi_facts::Interface& facts : abi_facts::kInterfaces) {
    if (facts.signature.empty()) continue;
    ++generic;
    EXPECT_EQ(IidOfSignature(facts.signature), facts.iid) << facts.name;
  }
  // Guards against a table with no signatures at all, which would let the loop pass while checking
  // nothing.
  EXPECT_GT(generic, 0);
}

// ---- Slots: call each method on a probe whose every slot records itself ----

thread_local int entered_slot = -1;

// Each instantiation is a distinct function that records its own slot index. Its single declared
// parameter receives the object pointer; the placeholder arguments a probe call passes are not
// read.
template <int Slot>
HRESULT STDMETHODCALLTYPE Enter(void*) {
  entered_slot = Slot;
  return S_OK;
}

// The pack expansion puts Enter<0> through Enter<N-1> in order, so entry i is the function that
// records slot i.
template <size_t... Slots>
constexpr std::array<void*, sizeof...(Slots)> MakeProbeTable(std::index_sequence<Slots...>) {
  return {reinterpret_cast<void*>(&Enter<static_cast<int>(Slots)>)...};
}

// Every declared method's slot must be below 32, or the call would read past this table.
const std::array<void*, 32> kProbeTable = MakeProbeTable(std::make_index_sequence<32>());

// Laid out like a COM object: its first and only field is the table pointer. A virtual call
// through any interface pointer to it therefore indexes straight into kProbeTable.
struct Probe {
  const void* const* table = kProbeTable.data();
};

// Finds the platform's slot for the method by name in the interface's facts, then calls the method
// through the declared Interface type on a probe. The slot the call actually reaches is compared
// with the expected one.
template <class Interface, class Call>
void ExpectSlot(std::string_view interface_name, std::string_view method, Call call) {
  const abi_facts::Interface* facts = FactsOf(interface_name);
  if (facts == nullptr) return;
  int expected = -1;
  for (const abi_facts::Method& known : facts->methods) {
    // If a method name appears more than once, the last matching fact wins.
    if (known.name == method) expected = known.slot;
  }
  // ASSERT returns from this helper only, so the remaining methods of the test are still checked.
  ASSERT_NE(expected, -1) << interface_name << " has no fact for " << method;
  Probe probe;
  // Reset first, so a call that reaches no probe function leaves -1 and fails instead of showing
  // the previous call's slot.
  entered_slot = -1;
  // The cast is what makes the compiler choose the vtable offset from the declaration, which is
  // exactly what is being verified.
  call(reinterpret_cast<Interface*>(&probe));
  EXPECT_EQ(entered_slot, expected) << interface_name << "::" << method;
}

// #method turns the method name into the text looked up in the facts. The arguments are
// placeholders that only make the call compile; the probe never reads them.
#define EXPECT_SLOT(Interface, facts_name, method, ...) \
  ExpectSlot<Interface>(facts_name, #method, [](Interface* probe) { probe->method(__VA_ARGS__); })

TEST(WinrtAbiTest, EveryDeclaredMethodEntersThePlatformsSlot) {
  // For each interface, every method the component declares is called through a probe, the
  // inherited IUnknown and IInspectable ones included.
  EXPECT_SLOT(IUnknown, "IUnknown", QueryInterface, IID_IUnknown, nullptr);
  EXPECT_SLOT(IUnknown, "IUnknown", AddRef);
  EXPECT_SLOT(IUnknown, "IUnknown", Release);
  EXPECT_SLOT(IInspectable, "IInspectable", GetIids, nullptr, nullptr);
  EXPECT_SLOT(IInspectable, "IInspectable", GetRuntimeClassName, nullptr);
  EXPECT_SLOT(IInspectable, "IInspectable", GetTrustLevel, nullptr);
  EXPECT_SLOT(IRestrictedErrorInfo, "IRestrictedErrorInfo", GetErrorDetails, nullptr, nullptr, nullptr, nullptr);
  EXPECT_SLOT(IRestrictedErrorInfo, "IRestrictedErrorInfo", GetReference, nullptr);
  EXPECT_SLOT(IAsyncInfo, "IAsyncInfo", get_Id, nullptr);
  EXPECT_SLOT(IAsyncInfo, "IAsyncInfo", get_Status, nullptr);
  EXPECT_SLOT(IAsyncInfo, "IAsyncInfo", get_ErrorCode, nullptr);
  EXPECT_SLOT(IAsyncInfo, "IAsyncInfo", Cancel);
  EXPECT_SLOT(IAsyncInfo, "IAsyncInfo", Close);
  EXPECT_SLOT(IClosable, "IClosable", Close);
  EXPECT_SLOT(IUriRuntimeClass, "IUriRuntimeClass", get_AbsoluteUri, nullptr);
  EXPECT_SLOT(IBuffer, "IBuffer", get_Capacity, nullptr);
  EXPECT_SLOT(IBuffer, "IBuffer", get_Length, nullptr);
  EXPECT_SLOT(IBuffer, "IBuffer", put_Length, 0);
  EXPECT_SLOT(IBufferByteAccess, "IBufferByteAccess", Buffer, nullptr);
  EXPECT_SLOT(IInputStream, "IInputStream", ReadAsync, nullptr, 0, 0, nullptr);
  EXPECT_SLOT(IRandomAccessStream, "IRandomAccessStream", get_Size, nullptr);
  EXPECT_SLOT(IRandomAccessStreamReference, "IRandomAccessStreamReference", OpenReadAsync, nullptr);

  // Both overloads of each pair are checked under their declared names, so a swap in declaration
  // order fails here.
  EXPECT_SLOT(IStorageItem, "IStorageItem", RenameAsyncOverloadDefaultOptions, nullptr, nullptr);
  EXPECT_SLOT(IStorageItem, "IStorageItem", RenameAsync, nullptr, 0, nullptr);
  EXPECT_SLOT(IStorageItem, "IStorageItem", DeleteAsyncOverloadDefaultOptions, nullptr);
  EXPECT_SLOT(IStorageItem, "IStorageItem", DeleteAsync, 0, nullptr);
  EXPECT_SLOT(IStorageItem, "IStorageItem", GetBasicPropertiesAsync, nullptr);
  EXPECT_SLOT(IStorageItem, "IStorageItem", get_Name, nullptr);
  EXPECT_SLOT(IStorageItem, "IStorageItem", get_Path, nullptr);
  EXPECT_SLOT(IStorageItem, "IStorageItem", get_Attributes, nullptr);
  EXPECT_SLOT(IStorageItem, "IStorageItem", get_DateCreated, nullptr);
  EXPECT_SLOT(IStorageItem, "IStorageItem", IsOfType, 0, nullptr);

  EXPECT_SLOT(IDataPackagePropertySetView, "IDataPackagePropertySetView", get_Title, nullptr);
  EXPECT_SLOT(IDataPackageView, "IDataPackageView", get_Properties, nullptr);
  EXPECT_SLOT(IDataPackageView, "IDataPackageView", get_RequestedOperation, nullptr);
  EXPECT_SLOT(IDataPackageView, "IDataPackageView", ReportOperationCompleted, 0);
  EXPECT_SLOT(IDataPackageView, "IDataPackageView", get_AvailableFormats, nullptr);
  EXPECT_SLOT(IDataPackageView, "IDataPackageView", Contains, nullptr, nullptr);
  EXPECT_SLOT(IDataPackageView, "IDataPackageView", GetDataAsync, nullptr, nullptr);
  EXPECT_SLOT(IDataPackageView, "IDataPackageView", GetTextAsync, nullptr);
  EXPECT_SLOT(IDataPackageView, "IDataPackageView", GetCustomTextAsync, nullptr, nullptr);
  EXPECT_SLOT(IDataPackageView, "IDataPackageView", GetUriAsync, nullptr);
  EXPECT_SLOT(IDataPackageView, "IDataPackageView", GetHtmlFormatAsync, nullptr);
  EXPECT_SLOT(IDataPackageView, "IDataPackageView", GetResourceMapAsync, nullptr);
  EXPECT_SLOT(IDataPackageView, "IDataPackageView", GetRtfAsync, nullptr);
  EXPECT_SLOT(IDataPackageView, "IDataPackageView", GetBitmapAsync, nullptr);
  EXPECT_SLOT(IDataPackageView, "IDataPackageView", GetStorageItemsAsync, nullptr);
  EXPECT_SLOT(IDataPackageView2, "IDataPackageView2", GetApplicationLinkAsync, nullptr);
  EXPECT_SLOT(IDataPackageView2, "IDataPackageView2", GetWebLinkAsync, nullptr);

  EXPECT_SLOT(IStandardDataFormatsStatics, "IStandardDataFormatsStatics", get_Text, nullptr);
  EXPECT_SLOT(IStandardDataFormatsStatics, "IStandardDataFormatsStatics", get_Uri, nullptr);
  EXPECT_SLOT(IStandardDataFormatsStatics, "IStandardDataFormatsStatics", get_Html, nullptr);
  EXPECT_SLOT(IStandardDataFormatsStatics, "IStandardDataFormatsStatics", get_Rtf, nullptr);
  EXPECT_SLOT(IStandardDataFormatsStatics, "IStandardDataFormatsStatics", get_Bitmap, nullptr);
  EXPECT_SLOT(IStandardDataFormatsStatics, "IStandardDataFormatsStatics", get_StorageItems, nullptr);
  EXPECT_SLOT(IStandardDataFormatsStatics2, "IStandardDataFormatsStatics2", get_WebLink, nullptr);
  EXPECT_SLOT(IStandardDataFormatsStatics2, "IStandardDataFormatsStatics2", get_ApplicationLink, nullptr);

  EXPECT_SLOT(IShareOperation, "IShareOperation", get_Data, nullptr);
  EXPECT_SLOT(IShareOperation, "IShareOperation", get_QuickLinkId, nullptr);
  EXPECT_SLOT(IShareOperation, "IShareOperation", RemoveThisQuickLink);
  EXPECT_SLOT(IShareOperation, "IShareOperation", ReportStarted);
  EXPECT_SLOT(IShareOperation, "IShareOperation", ReportDataRetrieved);
  EXPECT_SLOT(IShareOperation, "IShareOperation", ReportSubmittedBackgroundTask);
  EXPECT_SLOT(IShareOperation, "IShareOperation", ReportCompletedWithQuickLink, nullptr);
  EXPECT_SLOT(IShareOperation, "IShareOperation", ReportCompleted);
  EXPECT_SLOT(IActivatedEventArgs, "IActivatedEventArgs", get_Kind, nullptr);
  EXPECT_SLOT(IShareTargetActivatedEventArgs, "IShareTargetActivatedEventArgs", get_ShareOperation, nullptr);
  EXPECT_SLOT(IAppInstanceStatics, "IAppInstanceStatics", get_RecommendedInstance, nullptr);
  EXPECT_SLOT(IAppInstanceStatics, "IAppInstanceStatics", GetActivatedEventArgs, nullptr);
}

// Each result type is a separate instantiation with its own facts entry, so the three operation
// methods and the handler's Invoke are checked once per type.
template <class Result>
void ExpectAsyncOperationSlots(std::string_view operation, std::string_view handler) {
  using Operation = IAsyncOperation<Result>;
  using Handler = IAsyncOperationCompletedHandler<Result>;
  EXPECT_SLOT(Operation, operation, put_Completed, nullptr);
  EXPECT_SLOT(Operation, operation, get_Completed, nullptr);
  EXPECT_SLOT(Operation, operation, GetResults, nullptr);
  // ::Completed is a global-scope enumerator passed only as the status placeholder.
  EXPECT_SLOT(Handler, handler, Invoke, nullptr, ::Completed);
}

// Checks every generic instantiation the component uses, including the vector view and the read
// operation with progress.
TEST(WinrtAbiTest, GenericInstantiationsEnterThePlatformsSlots) {
  ExpectAsyncOperationSlots<HSTRING>("IAsyncOperation<String>", "AsyncOperationCompletedHandler<String>");
  ExpectAsyncOperationSlots<IUriRuntimeClass*>("IAsyncOperation<Uri>", "AsyncOperationCompletedHandler<Uri>");
  ExpectAsyncOperationSlots<StorageItemsView*>("IAsyncOperation<IVectorView<IStorageItem>>",
                                               "AsyncOperationCompletedHandler<IVectorView<IStorageItem>>");
  ExpectAsyncOperationSlots<IRandomAccessStreamWithContentType*>(
      "IAsyncOperation<IRandomAccessStreamWithContentType>",
      "AsyncOperationCompletedHandler<IRandomAccessStreamWithContentType>");
  // GetAt takes an index and an out pointer; zero and null are placeholders.
  EXPECT_SLOT(StorageItemsView, "IVectorView<IStorageItem>", GetAt, 0, nullptr);
  EXPECT_SLOT(StorageItemsView, "IVectorView<IStorageItem>", get_Size, nullptr);

  using ReadHandler = IAsyncOperationWithProgressCompletedHandler<IBuffer*, UINT32>;
  // The facts name is held once and reused for all five calls below.
  const std::string_view read = "IAsyncOperationWithProgress<IBuffer,UInt32>";
  // The progress accessors are checked alongside the completion ones, so their order relative to
  // each other is verified.
  EXPECT_SLOT(ReadOperation, read, put_Progress, nullptr);
  EXPECT_SLOT(ReadOperation, read, get_Progress, nullptr);
  EXPECT_SLOT(ReadOperation, read, put_Completed, nullptr);
  EXPECT_SLOT(ReadOperation, read, get_Completed, nullptr);
  EXPECT_SLOT(ReadOperation, read, GetResults, nullptr);
  // The progress handler's Invoke takes the same operation and status placeholders as the plain
  // handler, but its slot is looked up under its own facts name.
  EXPECT_SLOT(ReadHandler, "AsyncOperationWithProgressCompletedHandler<IBuffer,UInt32>", Invoke, nullptr,
              ::Completed);
}

}  // namespace
}  // namespace pellidor
