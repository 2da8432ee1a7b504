// The baseline of the start and launch benchmarks: the platform calls that a
// start of pellidor.exe makes, in the same order, with nothing around them.
// Built like pellidor.exe (same toolchain, static, GUI subsystem, -municode,
// the same manifest), so that a start of pellidor.exe against a start of this
// shows what pellidor's own code adds.
//
//   minimal_start.exe            a plain start without a launcher script: the
//                                apartments, the activation query through
//                                the Windows Runtime, the activation line, the roaming
//                                folder, the script's existence test and the
//                                not-found box with MessageBoxW bound by name
//   minimal_start.exe --launch   a plain start that launches QUILLON_JS under
//                                NODE_EXE: the activation line, the existence
//                                tests of both, the launching line and the
//                                CreateProcessW of the child
//
// Its log lines go to logs\minimal.log beside pellidor's log, so that the
// benchmark can still read pellidor's last line.
#include <windows.h>
#include <roapi.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

#include "winrt_abi.h"
#include "winrt_string.h"

namespace {

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

std::u16string KnownFolder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  std::u16string text;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) text = reinterpret_cast<const char16_t*>(path);
  CoTaskMemFree(path);
  return text;
}

std::u16string Variable(const char16_t* name) {
  wchar_t value[32768];
  DWORD length = GetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(name), value, 32768);
  return length < 32768 ? std::u16string(reinterpret_cast<const char16_t*>(value), length) : u"";
}

std::u16string DataFolder() { return KnownFolder(FOLDERID_Profile) + u"\\.quillon"; }

// As pellidor's log: the folders made when missing, one line appended, the
// file shared for reading only.
bool AppendLogLine(const std::u16string& message) {
  std::u16string data = DataFolder();
  std::u16string logs = data + u"\\logs";
  DWORD attributes = GetFileAttributesW(Wide(logs));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CreateDirectoryW(Wide(data), nullptr);
    CreateDirectoryW(Wide(logs), nullptr);
  }
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%04u-%02u-%02u %02u:%02u:%02u.%03u ", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  std::string line = stamp;
  int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, Wide(message), static_cast<int>(message.size()),
                                 nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, Wide(message), static_cast<int>(message.size()), text.data(),
                      size, nullptr, nullptr);
  line += text + "\r\n";

  HANDLE file = CreateFileW(Wide(logs + u"\\minimal.log"), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  return CloseHandle(file) && ok;
}

// The existence test: the full form must not end in a separator, and the
// attributes must not mark a folder.
bool IsExistingFile(const std::u16string& path) {
  if (path.empty()) return false;
  wchar_t full[MAX_PATH];
  DWORD length = GetFullPathNameW(Wide(path), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH || full[length - 1] == L'\\' || full[length - 1] == L'/') return false;
  DWORD attributes = GetFileAttributesW(Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

int ShowNotFoundBox(const std::u16string& script) {
  using MessageBoxWFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
  HMODULE user32 = LoadLibraryW(L"user32.dll");
  if (user32 == nullptr) return 1;
  auto message_box = reinterpret_cast<MessageBoxWFunction>(
      reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
  if (message_box == nullptr) return 1;
  std::u16string text = u"quillon not found at " + script + u".\nInstall with: npm install -g @larkmoor/quillon";
  message_box(nullptr, Wide(text), L"quillon share target", 0x10);
  return 0;
}

int PlainStart() {
  Variable(u"QUILLON_JS");  // unset here, so the default path follows
  std::u16string script = KnownFolder(FOLDERID_RoamingAppData) + u"\\npm\\node_modules\\@larkmoor\\quillon\\bin\\dravo.js";
  if (IsExistingFile(script)) return 1;  // the benchmark wants the road without a script
  return ShowNotFoundBox(script);
}

std::u16string Argument(const std::u16string& text) {
  return text.find_first_of(u" \t") == std::u16string::npos ? text : u"\"" + text + u"\"";
}

int Launch() {
  std::u16string script = Variable(u"QUILLON_JS");
  if (!IsExistingFile(script) || !IsExistingFile(script)) return 1;  // pellidor tests it twice
  std::u16string node = Variable(u"NODE_EXE");
  if (!IsExistingFile(node)) return 1;
  std::u16string working_folder = DataFolder();
  if (!AppendLogLine(u"launching: " + node + u" " + script)) return 1;

  wchar_t full_node[MAX_PATH];
  if (GetFullPathNameW(Wide(node), MAX_PATH, full_node, nullptr) == 0) return 1;
  std::u16string command_line = u"\"" + node + u"\" " + Argument(script);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(full_node, const_cast<wchar_t*>(Wide(command_line)), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, Wide(working_folder), &startup, &process)) {
    return 1;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

}  // namespace

// As pellidor asks: the factory with its statics, the arguments, their kind.
bool IsPlainLaunch() {
  using namespace pellidor::abi;
  HString class_id;
  if (FAILED(HString::Create(u"Windows.ApplicationModel.AppInstance", class_id))) return false;
  IAppInstanceStatics* statics = nullptr;
  if (FAILED(RoGetActivationFactory(class_id.Get(), kIidOf<IAppInstanceStatics>, reinterpret_cast<void**>(&statics)))) {
    return false;
  }
  IActivatedEventArgs* args = nullptr;
  HRESULT hr = statics->GetActivatedEventArgs(&args);
  statics->Release();
  if (FAILED(hr) || args == nullptr) return false;
  INT32 kind = -1;
  hr = args->get_Kind(&kind);
  args->Release();
  return SUCCEEDED(hr) && kind == 0;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR command_line, int) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CO_MTA_USAGE_COOKIE mta_usage = nullptr;
  CoIncrementMTAUsage(&mta_usage);
  if (!IsPlainLaunch()) return 1;
  if (!AppendLogLine(u"activated: kind=Launch")) return 1;
  return wcscmp(command_line, L"--launch") == 0 ? Launch() : PlainStart();
}
