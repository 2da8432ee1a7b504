// The start-up of pellidor.exe: Main runs on the starting thread, which is a
// single-threaded apartment by then. Over the in-memory fake, so that the run
// touches no file.
#include "entry_win32.h"
// After the platform's declarations, whose method names windows.h would make macros.
#include "fake_platform.h"

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace pellidor {
namespace {

// Notes the apartment of the thread that asks for the activation, Main's
// first step.
class ApartmentSpy : public FakePlatform {
 public:
  std::shared_ptr<ActivatedEventArgs> GetActivatedEventArgs() override {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    HRESULT result = CoGetApartmentType(&type, &qualifier);
    apartment = SUCCEEDED(result) ? std::optional<APTTYPE>(type) : std::nullopt;
    asked_on = GetCurrentThreadId();
    return FakePlatform::GetActivatedEventArgs();
  }

  std::optional<APTTYPE> apartment;
  DWORD asked_on = 0;
};

TEST(EntryTest, MainRunsOnTheStartingThreadInASingleThreadedApartment) {
  // A thread of its own, fresh to COM, as a process's main thread starts.
  std::thread starting([] {
    ApartmentSpy os;
    EXPECT_EQ(RunInSingleThreadedApartment(os), 0);
    ASSERT_TRUE(os.apartment.has_value()) << "Main ran outside any apartment";
    EXPECT_TRUE(*os.apartment == APTTYPE_MAINSTA || *os.apartment == APTTYPE_STA) << *os.apartment;
    EXPECT_EQ(os.asked_on, GetCurrentThreadId());
    // The launch ran too (no launcher script here: its box).
    EXPECT_EQ(os.boxes.size(), 1u);
    CoUninitialize();
  });
  starting.join();
}

}  // namespace
}  // namespace pellidor
