/*
 * Names an activation kind for the log. ActivationKindText looks the number up in a fixed table of
 * 40 known kinds, and any value the table lacks is passed to Decimal instead.
 */
#include "activation_kind.h"

#include <array>
#include <utility>

#include "text.h"

namespace pellidor {
namespace {

// The members of Windows.ApplicationModel.Activation.ActivationKind in the
// Windows SDK 10.0.19041. Later SDKs added more; those stay numbers so that
// the log reads the same on every platform version.
constexpr std::array<std::pair<int32_t, const char16_t*>, 40> kActivationKinds = {{
    {0, u"Launch"},
    {1, u"Search"},
    {2, u"ShareTarget"},
    {3, u"File"},
    {4, u"Protocol"},
    {5, u"FileOpenPicker"},
    {6, u"FileSavePicker"},
    {7, u"CachedFileUpdater"},
    {8, u"ContactPicker"},
    {9, u"Device"},
    {10, u"PrintTaskSettings"},
    {11, u"CameraSettings"},
    {12, u"RestrictedLaunch"},
    {13, u"AppointmentsProvider"},
    {14, u"Contact"},
    {15, u"LockScreenCall"},
    {16, u"VoiceCommand"},
    {17, u"LockScreen"},
    {1000, u"PickerReturned"},
    {1001, u"WalletAction"},
    {1002, u"PickFileContinuation"},
    {1003, u"PickSaveFileContinuation"},
    {1004, u"PickFolderContinuation"},
    {1005, u"WebAuthenticationBrokerContinuation"},
    {1006, u"WebAccountProvider"},
    {1007, u"ComponentUI"},
    {1009, u"ProtocolForResults"},
    {1010, u"ToastNotification"},
    {1011, u"Print3DWorkflow"},
    {1012, u"DialReceiver"},
    {1013, u"DevicePairing"},
    {1014, u"UserDataAccountsProvider"},
    {1015, u"FilePickerExperience"},
    {1016, u"LockScreenComponent"},
    {1017, u"ContactPanel"},
    {1018, u"PrintWorkflowForegroundTask"},
    {1019, u"GameUIProvider"},
    {1020, u"StartupTask"},
    {1021, u"CommandLineLaunch"},
    {1022, u"BarcodeScannerProvider"},
}};

}  // namespace

// A linear search, which is cheap for 40 entries. E.g. 2 gives ShareTarget and 1021 gives
// CommandLineLaunch, while 1008, which the table skips, and 1023, past its end, both go to
// Decimal.
std::u16string ActivationKindText(int32_t kind) {
  for (const auto& [value, name] : kActivationKinds) {
    if (value == kind) return name;
  }
  return Decimal(kind);
}

}  // namespace pellidor
