// The real error box, MessageBoxW under Wine on a virtual display. CTest runs
// these as win32_message_box through scripts/with-virtual-display; without a
// display Wine shows no box and they fail.
//
// Each box is shown by a thread on a desktop of the test's own: Wine gives a
// new desktop the display of the process that makes it, while the prefix's
// default desktop may have been started without one. The test finds the box
// there, reads it as the user would see it and closes it with its button.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform_win32.h"
#include "program.h"
#include "text.h"
#include "win32_test_support.h"

namespace pellidor {
namespace {

std::u16string WindowText(HWND window) {
  std::vector<wchar_t> text(GetWindowTextLengthW(window) + 1);
  int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  return std::u16string(reinterpret_cast<const char16_t*>(text.data()), length);
}

std::u16string ClassName(HWND window) {
  wchar_t name[64];
  int length = GetClassNameW(window, name, 64);
  return std::u16string(reinterpret_cast<const char16_t*>(name), length);
}

// What a box shows, read through the windows it is made of.
struct ShownBox {
  HWND window = nullptr;
  std::u16string caption;
  HWND owner = nullptr;
  LONG ex_style = 0;
  std::vector<std::u16string> texts;    // of the static controls that hold text
  std::vector<std::u16string> buttons;  // "<id> <text>"
  std::vector<HICON> icons;
};

ShownBox Read(HWND box) {
  ShownBox shown;
  shown.window = box;
  shown.caption = WindowText(box);
  shown.owner = GetWindow(box, GW_OWNER);
  shown.ex_style = GetWindowLongW(box, GWL_EXSTYLE);
  for (HWND child = nullptr; (child = FindWindowExW(box, child, nullptr, nullptr)) != nullptr;) {
    std::u16string kind = ClassName(child);
    LONG style = GetWindowLongW(child, GWL_STYLE);
    if (EqualsIgnoringAsciiCase(kind, u"Button")) {
      shown.buttons.push_back(Decimal(GetDlgCtrlID(child)) + u" " + WindowText(child));
    } else if (EqualsIgnoringAsciiCase(kind, u"Static") && (style & SS_TYPEMASK) == SS_ICON) {
      shown.icons.push_back(reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0)));
    } else if (EqualsIgnoringAsciiCase(kind, u"Static")) {
      shown.texts.push_back(WindowText(child));
    }
  }
  return shown;
}

class MessageBoxTest : public testing::Test {
 protected:
  void SetUp() override {
    // A new desktop each time: a desktop of the same name that an earlier
    // run without a display left behind would show no box.
    static int made = 0;
    desktop_name_ = u"pellidor-box-test-" + Decimal(GetCurrentProcessId()) + u"-" + Decimal(++made);
    desktop_ = CreateDesktopW(Wide(desktop_name_), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    ASSERT_NE(desktop_, nullptr) << GetLastError();
    Program::UsePlatform(os_);
  }
  void TearDown() override {
    if (desktop_ != nullptr) CloseDesktop(desktop_);
  }

  // Runs `show` on a thread of the test's desktop, waits for a box with the
  // program's caption, reads it, checks that `show` is still waiting, and
  // closes the box with its OK button.
  template <class Show>
  std::optional<ShownBox> ShowReadAndClose(Show show) {
    std::atomic<bool> returned{false};
    std::thread shower([&] {
      // A handle of the thread's own: Wine closes a thread's desktop handle
      // when the thread ends.
      HDESK desktop = OpenDesktopW(Wide(desktop_name_), 0, FALSE, GENERIC_ALL);
      EXPECT_NE(desktop, nullptr) << GetLastError();
      if (desktop != nullptr && SetThreadDesktop(desktop)) show();
      returned = true;
    });
    HWND box = nullptr;
    for (int wait = 0; wait < 300 && box == nullptr && !returned; ++wait) {
      Sleep(100);
      box = FindBox();
    }
    std::optional<ShownBox> shown;
    if (box != nullptr) {
      shown = Read(box);
      EXPECT_FALSE(returned) << "the caller went on while the box was open";
      SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    }
    shower.join();
    return shown;
  }

  HWND FindBox() {
    struct Search {
      HWND found = nullptr;
    } search;
    EnumDesktopWindows(
        desktop_,
        [](HWND window, LPARAM context) -> BOOL {
          // Shown only once it is filled in. (IsWindowVisible says no on a
          // desktop that no one looks at.)
          bool shown = (GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0;
          if (!shown || WindowText(window) != Program::kErrorBoxCaption) return TRUE;
          reinterpret_cast<Search*>(context)->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  std::u16string desktop_name_;
  HDESK desktop_ = nullptr;
  Win32Platform os_;
};

TEST_F(MessageBoxTest, ShowErrorShowsTheFixedBoxAndReturnsOnceItIsClosed) {
  // A bare line feed between the lines, as Main's box text has it.
  const std::u16string message = u"Share to quillon failed:\nCreateFileW(C:\\x\\J\u00F6rg \U0001F600.txt): denied (5)";
  std::optional<ShownBox> shown = ShowReadAndClose([&] { Program::ShowError(message); });
  ASSERT_TRUE(shown.has_value()) << "no box appeared";
  EXPECT_EQ(Narrow(shown->caption), "quillon share target");
  EXPECT_EQ(shown->owner, nullptr);
  EXPECT_EQ(shown->texts, std::vector<std::u16string>{message});
  // Type 0x10: the OK button alone and the error icon; nothing system-modal
  // or topmost.
  EXPECT_EQ(shown->buttons, std::vector<std::u16string>{u"1 OK"});
  EXPECT_EQ(shown->icons, std::vector<HICON>{LoadIconW(nullptr, IDI_ERROR)});
  EXPECT_EQ(shown->ex_style & WS_EX_TOPMOST, 0);
}

// Every box goes through the one binding made at the first; each passes the
// text unchanged (a NUL ends what is shown) and gives back what the box
// returned: IDOK for its one button.
TEST_F(MessageBoxTest, EachBoxShowsItsTextAndReturnsTheButtonPressed) {
  struct Case {
    const char* what;
    std::u16string text, shown;
  };
  const Case cases[] = {
      {"not found", u"quillon not found at C:\\Users\\u\\AppData\\Roaming\\npm\\node_modules\\@larkmoor\\quillon\\bin\\"
                    u"dravo.js.\nInstall with: npm install -g @larkmoor/quillon",
       u"quillon not found at C:\\Users\\u\\AppData\\Roaming\\npm\\node_modules\\@larkmoor\\quillon\\bin\\dravo.js.\n"
       u"Install with: npm install -g @larkmoor/quillon"},
      {"em dash", u"node.exe not found on PATH \u2014 quillon needs Node.js installed.",
       u"node.exe not found on PATH \u2014 quillon needs Node.js installed."},
      {"NUL inside", std::u16string(u"before\0after", 12), u"before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int32_t> result{-1};
    std::optional<ShownBox> shown = ShowReadAndClose(
        [&] { result = os_.ShowMessageBox(c.text, Program::kErrorBoxCaption, Program::kErrorBoxType); });
    ASSERT_TRUE(shown.has_value()) << "no box appeared";
    EXPECT_EQ(shown->texts, std::vector<std::u16string>{c.shown});
    EXPECT_EQ(result.load(), IDOK);
  }
}

}  // namespace
}  // namespace pellidor
