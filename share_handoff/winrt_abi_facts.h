// Facts about the Windows Runtime interfaces that pellidor calls, copied from
// the platform's published metadata (Windows SDK headers and the C++/WinRT
// projection agree on each): every IID and the slot of every method used. The
// declarations in winrt_abi.h are checked against this table, never the other
// way round.
#pragma once

#include <string_view>

namespace pellidor::abi_facts {

// One method of an interface: its vtable slot and its ABI name. A property's name carries a get_
// or put_ prefix, as in get_Size.
struct Method {
  // Counted from 0 across the whole vtable, inherited methods included. An interface's first own
  // method is therefore slot 6 over IInspectable and slot 3 over IUnknown or for a delegate's
  // Invoke.
  int slot;
  // The same spelling as the method in winrt_abi.h, where overloads get distinct names such as
  // RenameAsyncOverloadDefaultOptions and RenameAsync.
  std::string_view name;
};

// One row per interface. The rows are compared with winrt_abi.h, never derived from it, so a row
// only changes when the platform's metadata is reread.
struct Interface {
  // The platform's name for the interface. For an instantiation it spells the generic arguments,
  // as in IAsyncOperation<String>; the C++ declarations use ABI types such as HSTRING instead.
  std::string_view name;
  // Lowercase, hyphenated and without braces, as 00000000-0000-0000-c000-000000000046 for
  // IUnknown. A GUID from winrt_abi.h must be printed in this form before it can be compared.
  std::string_view iid;
  // For an instantiation of a generic interface, the signature its IID is
  // derived from; empty otherwise.
  std::string_view signature;
  // Only the methods reached through the declarations, each with its slot, in increasing order. An
  // empty list, as for IAgileObject, IMarshal or IRandomAccessStreamWithContentType, leaves only
  // the IID to agree on.
  std::initializer_list<Method> methods;
};

// Slots 0-2 are IUnknown's, 3-5 IInspectable's; a delegate's Invoke is slot 3.
inline const Interface kInterfaces[] = {
    {"IUnknown", "00000000-0000-0000-c000-000000000046", "", {{0, "QueryInterface"}, {1, "AddRef"}, {2, "Release"}}},
    {"IInspectable", "af86e2e0-b12d-4c6a-9c5a-d7aa65101e90", "",
     {{3, "GetIids"}, {4, "GetRuntimeClassName"}, {5, "GetTrustLevel"}}},
    {"IAgileObject", "94ea2b94-e9cc-49e0-c0ff-ee64ca8f5b90", "", {}},
    {"IMarshal", "00000003-0000-0000-c000-000000000046", "", {}},
    {"IErrorInfo", "1cf2b120-547d-101b-8e65-08002b2bd119", "", {}},
    {"IActivationFactory", "00000035-0000-0000-c000-000000000046", "", {}},
    {"IRestrictedErrorInfo", "82ba7092-4c88-427d-a7bc-16dd93feb67e", "",
     {{3, "GetErrorDetails"}, {4, "GetReference"}}},
    {"IAsyncInfo", "00000036-0000-0000-c000-000000000046", "",
     {{6, "get_Id"}, {7, "get_Status"}, {8, "get_ErrorCode"}, {9, "Cancel"}, {10, "Close"}}},
    {"IClosable", "30d5a829-7fa4-4026-83bb-d75bae4ea99e", "", {{6, "Close"}}},
    {"IUriRuntimeClass", "9e365e57-48b2-4160-956f-c7385120bbfc", "", {{6, "get_AbsoluteUri"}}},
    {"IBuffer", "905a0fe0-bc53-11df-8c49-001e4fc686da", "",
     {{6, "get_Capacity"}, {7, "get_Length"}, {8, "put_Length"}}},
    {"IBufferByteAccess", "905a0fef-bc53-11df-8c49-001e4fc686da", "", {{3, "Buffer"}}},
    {"IInputStream", "905a0fe2-bc53-11df-8c49-001e4fc686da", "", {{6, "ReadAsync"}}},
    {"IRandomAccessStream", "905a0fe1-bc53-11df-8c49-001e4fc686da", "", {{6, "get_Size"}}},
    {"IRandomAccessStreamWithContentType", "cc254827-4b3d-438f-9232-10c76bc7e038", "", {}},
    {"IRandomAccessStreamReference", "33ee3134-1dd6-4e3a-8067-d1c162e8642b", "", {{6, "OpenReadAsync"}}},
    {"IStorageItem", "4207a996-ca2f-42f7-bde8-8b10457a7f30", "",
     {{6, "RenameAsyncOverloadDefaultOptions"},
      {7, "RenameAsync"},
      {8, "DeleteAsyncOverloadDefaultOptions"},
      {9, "DeleteAsync"},
      {10, "GetBasicPropertiesAsync"},
      {11, "get_Name"},
      {12, "get_Path"},
      {13, "get_Attributes"},
      {14, "get_DateCreated"},
      {15, "IsOfType"}}},
    {"IDataPackagePropertySetView", "b94cec01-0c1a-4c57-be55-75d01289735d", "", {{6, "get_Title"}}},
    {"IDataPackageView", "7b840471-5900-4d85-a90b-10cb85fe3552", "",
     {{6, "get_Properties"},
      {7, "get_RequestedOperation"},
      {8, "ReportOperationCompleted"},
      {9, "get_AvailableFormats"},
      {10, "Contains"},
      {11, "GetDataAsync"},
      {12, "GetTextAsync"},
      {13, "GetCustomTextAsync"},
      {14, "GetUriAsync"},
      {15, "GetHtmlFormatAsync"},
      {16, "GetResourceMapAsync"},
      {17, "GetRtfAsync"},
      {18, "GetBitmapAsync"},
      {19, "GetStorageItemsAsync"}}},
    {"IDataPackageView2", "40ecba95-2450-4c1d-b6b4-ed45463dee9c", "",
     {{6, "GetApplicationLinkAsync"}, {7, "GetWebLinkAsync"}}},
    {"IStandardDataFormatsStatics", "7ed681a1-a880-40c9-b4ed-0bee1e15f549", "",
     {{6, "get_Text"}, {7, "get_Uri"}, {8, "get_Html"}, {9, "get_Rtf"}, {10, "get_Bitmap"}, {11, "get_StorageItems"}}},
    {"IStandardDataFormatsStatics2", "42a254f4-9d76-42e8-861b-47c25dd0cf71", "",
     {{6, "get_WebLink"}, {7, "get_ApplicationLink"}}},
    {"IShareOperation", "2246bab8-d0f8-41c1-a82a-4137db6504fb", "",
     {{6, "get_Data"},
      {7, "get_QuickLinkId"},
      {8, "RemoveThisQuickLink"},
      {9, "ReportStarted"},
      {10, "ReportDataRetrieved"},
      {11, "ReportSubmittedBackgroundTask"},
      {12, "ReportCompletedWithQuickLink"},
      {13, "ReportCompleted"}}},
    {"IActivatedEventArgs", "cf651713-cd08-4fd8-b697-a281b6544e2e", "", {{6, "get_Kind"}}},
    {"IShareTargetActivatedEventArgs", "4bdaf9c8-cdb2-4acb-bfc3-6648563378ec", "", {{6, "get_ShareOperation"}}},
    {"IAppInstanceStatics", "9d11e77f-9ea6-47af-a6ec-46784c5ba254", "",
     {{6, "get_RecommendedInstance"}, {7, "GetActivatedEventArgs"}}},

    // Instantiations of generic interfaces.
    {"IAsyncOperation<String>", "3e1fe603-f897-5263-b328-0806426b8a79",
     "pinterface({9fc2b0bb-e446-44e2-aa61-9cab8f636af2};string)",
     {{6, "put_Completed"}, {7, "get_Completed"}, {8, "GetResults"}}},
    {"AsyncOperationCompletedHandler<String>", "b79a741f-7fb5-50ae-9e99-911201ec3d41",
     "pinterface({fcdcf02c-e5d8-4478-915a-4d90b74b83a5};string)", {{3, "Invoke"}}},
    {"IAsyncOperation<Uri>", "641cb9dd-a28d-59e2-b8db-a227eda6cf2e",
     "pinterface({9fc2b0bb-e446-44e2-aa61-9cab8f636af2};rc(Windows.Foundation.Uri;{9e365e57-48b2-4160-956f-"
     "c7385120bbfc}))",
     {{6, "put_Completed"}, {7, "get_Completed"}, {8, "GetResults"}}},
    {"AsyncOperationCompletedHandler<Uri>", "ad46f1cc-2bb0-585c-9885-03c2780d4d58",
     "pinterface({fcdcf02c-e5d8-4478-915a-4d90b74b83a5};rc(Windows.Foundation.Uri;{9e365e57-48b2-4160-956f-"
     "c7385120bbfc}))",
     {{3, "Invoke"}}},
    {"IVectorView<IStorageItem>", "85575a41-06cb-58d0-b98a-7c8f06e6e9d7",
     "pinterface({bbe1fa4c-b0e3-4583-baef-1f1b2e483e56};{4207a996-ca2f-42f7-bde8-8b10457a7f30})",
     {{6, "GetAt"}, {7, "get_Size"}}},
    {"IAsyncOperation<IVectorView<IStorageItem>>", "4b1c0fd7-7a01-5e7a-a6fe-be4500283f23",
     "pinterface({9fc2b0bb-e446-44e2-aa61-9cab8f636af2};pinterface({bbe1fa4c-b0e3-4583-baef-1f1b2e483e56};{"
     "4207a996-ca2f-42f7-bde8-8b10457a7f30}))",
     {{6, "put_Completed"}, {7, "get_Completed"}, {8, "GetResults"}}},
    {"AsyncOperationCompletedHandler<IVectorView<IStorageItem>>", "51436e75-ace1-5a68-b260-f843b846f0db",
     "pinterface({fcdcf02c-e5d8-4478-915a-4d90b74b83a5};pinterface({bbe1fa4c-b0e3-4583-baef-1f1b2e483e56};{"
     "4207a996-ca2f-42f7-bde8-8b10457a7f30}))",
     {{3, "Invoke"}}},
    {"IAsyncOperation<IRandomAccessStreamWithContentType>", "c4a57c5e-32b0-55b3-ad13-ce1c23041ed6",
     "pinterface({9fc2b0bb-e446-44e2-aa61-9cab8f636af2};{cc254827-4b3d-438f-9232-10c76bc7e038})",
     {{6, "put_Completed"}, {7, "get_Completed"}, {8, "GetResults"}}},
    {"AsyncOperationCompletedHandler<IRandomAccessStreamWithContentType>", "3dddecf4-1d39-58e8-83b1-dbed541c7f35",
     "pinterface({fcdcf02c-e5d8-4478-915a-4d90b74b83a5};{cc254827-4b3d-438f-9232-10c76bc7e038})",
     {{3, "Invoke"}}},
    {"IAsyncOperationWithProgress<IBuffer,UInt32>", "d26b2819-897f-5c7d-84d6-56d796561431",
     "pinterface({b5d036d7-e297-498f-ba60-0289e76e23dd};{905a0fe0-bc53-11df-8c49-001e4fc686da};u4)",
     {{6, "put_Progress"}, {7, "get_Progress"}, {8, "put_Completed"}, {9, "get_Completed"}, {10, "GetResults"}}},
    {"AsyncOperationWithProgressCompletedHandler<IBuffer,UInt32>", "06386a7a-e009-5b0b-ab68-a8e48b516647",
     "pinterface({e85df41d-6aa7-46e3-a8e2-f009d840c627};{905a0fe0-bc53-11df-8c49-001e4fc686da};u4)",
     {{3, "Invoke"}}},
};

/// The runtime classes the binding activates.
inline constexpr std::string_view kAppInstanceClass = "Windows.ApplicationModel.AppInstance";
// The narrow copy of abi::kStandardDataFormatsClass; both must spell the same runtime class, as
// must the two AppInstance names.
inline constexpr std::string_view kStandardDataFormatsClass = "Windows.ApplicationModel.DataTransfer.StandardDataFormats";

/// Enumeration values the binding passes.
inline constexpr unsigned kStorageItemTypesFile = 1;
// abi::kStorageItemTypeFile and kStorageItemTypeFolder must equal these. They are what
// IStorageItem::IsOfType receives as its type.
inline constexpr unsigned kStorageItemTypesFolder = 2;
// abi::kInputStreamOptionsNone must equal this; it is the options argument given to
// IInputStream::ReadAsync, at slot 6.
inline constexpr unsigned kInputStreamOptionsNone = 0;

}  // namespace pellidor::abi_facts
