// The share intake: from the share operation to the hand-off record, with the
// shared files staged on the way.
#include <algorithm>
#include <array>
#include <optional>

#include "failure.h"
#include "program.h"
#include "text.h"

namespace pellidor {
namespace {

void CloseQuietly(InputStream& input) {
  try {
    input.Close();
  } catch (...) {
    // The failure that led here is the one to report.
  }
}

void CloseQuietly(OutputFile& output) {
  try {
    output.Close();
  } catch (...) {
  }
}

bool Contains(DataPackageView& data, StandardDataFormat format) {
  return data.Contains(Program::Os().StandardDataFormatId(format));
}

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The length of the scheme that the text begins with (a letter, then
// letters, digits, "+", "-" or "."), or 0 when it begins with none.
size_t SchemeLength(std::u16string_view text) {
  if (text.empty() || !IsAsciiLetter(text[0])) return 0;
  size_t end = 1;
  while (end < text.size() && (IsAsciiLetter(text[end]) || (text[end] >= u'0' && text[end] <= u'9') ||
                               text[end] == u'+' || text[end] == u'-' || text[end] == u'.'))
    ++end;
  return end;
}

// The log gets the link without the password of its user-info part; the
// record keeps the link as shared, since the mail program needs it. Only a
// link that begins with its scheme and "://" has such a part; a "://" further
// on (in a mailto: link's body, say) is plain text.
std::u16string WithoutPassword(const std::u16string& url) {
  size_t scheme_end = SchemeLength(url);
  if (scheme_end == 0 || url.compare(scheme_end, 3, u"://") != 0) return url;
  size_t authority = scheme_end + 3;
  size_t authority_end = url.find_first_of(u"/?#", authority);
  if (authority_end == std::u16string::npos) authority_end = url.size();
  size_t at = url.rfind(u'@', authority_end == 0 ? 0 : authority_end - 1);
  if (at == std::u16string::npos || at < authority) return url;
  size_t colon = url.find(u':', authority);
  if (colon == std::u16string::npos || colon > at || colon + 1 == at) return url;
  return url.substr(0, colon + 1) + u"***" + url.substr(at);
}

struct NameParts {
  std::u16string_view stem;       // before the last full stop, or the whole name without one
  std::u16string_view extension;  // from the last full stop on; empty when it is the final character
};

NameParts SplitAtLastFullStop(std::u16string_view name) {
  size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return {name, {}};
  return {name.substr(0, dot), dot + 1 == name.size() ? std::u16string_view() : name.substr(dot)};
}

bool IsDeviceName(std::u16string_view base) {
  static constexpr std::array<std::u16string_view, 6> kPlain = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$",
                                                                u"CONOUT$"};
  for (std::u16string_view device : kPlain) {
    if (EqualsIgnoringAsciiCase(base, device)) return true;
  }
  if (base.size() != 4) return false;
  bool port = EqualsIgnoringAsciiCase(base.substr(0, 3), u"COM") || EqualsIgnoringAsciiCase(base.substr(0, 3), u"LPT");
  char16_t digit = base[3];
  return port && ((digit >= u'0' && digit <= u'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3);
}

// A shared name comes from outside. Windows drops a trailing run of dots and
// spaces and reads device names (CON, nul.txt, COM1) as devices, so such a
// name would land elsewhere than the path listed for it. An unpaired surrogate
// names no file that the record could list: the record's UTF-8 turns it into
// U+FFFD, and Wine refuses it outright. Each is changed just enough to name an
// ordinary file in the staging folder; other names pass unchanged.
std::u16string AsOrdinaryFileName(std::u16string_view safe_name) {
  if (safe_name.empty()) return u"_";
  std::u16string name = ReplaceUnpairedSurrogates(safe_name, u'_');
  // Only the last character: once it is no dot or space, nothing before it
  // is trailing any more.
  if (name.back() == u'.' || name.back() == u' ') name.back() = u'_';
  std::u16string_view base = std::u16string_view(name).substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  if (IsDeviceName(base)) name.insert(0, 1, u'_');
  return name;
}

// The program declares no long-path support, so on Windows a path holds at
// most MAX_PATH less its terminating null; a single name holds at most 255
// units on NTFS and on Wine's host file systems alike.
constexpr size_t kMaxPathLength = 259;
constexpr size_t kMaxNameLength = 255;

bool SplitsSurrogatePair(std::u16string_view text, size_t at) {
  return at > 0 && at < text.size() && text[at - 1] >= 0xD800 && text[at - 1] <= 0xDBFF && text[at] >= 0xDC00 &&
         text[at] <= 0xDFFF;
}

// The name of the copy for number n, no longer than `room` units; nullopt
// when no name fits. A name that fits is the usual one. One that does not
// loses the end of its stem, as little as needed and never half a surrogate
// pair, and keeps its number and extension, which say what the file is; the
// record lists the copy under its shared name all the same. At least one
// character of the stem stays: a copy named by its extension alone would
// pass for a hidden file with no name.
std::optional<std::u16string> FittingName(std::u16string_view name, int32_t n, size_t room) {
  std::u16string whole = AsOrdinaryFileName(Program::SafeName(name, n));
  if (whole.size() <= room) return whole;
  std::u16string_view stem = SplitAtLastFullStop(name).stem;
  // The extension, or a final full stop, which SafeName then keeps or drops
  // by its own rule.
  std::u16string_view tail = name.substr(stem.size());
  size_t excess = whole.size() - room;
  if (excess >= stem.size()) return std::nullopt;
  // A cut can leave a device name that AsOrdinaryFileName lengthens, hence
  // the measure after it and the next shorter stem when it is over.
  for (size_t keep = stem.size() - excess; keep > 0; --keep) {
    if (SplitsSurrogatePair(stem, keep)) continue;
    std::u16string cut(stem.substr(0, keep));
    cut += tail;
    std::u16string fitted = AsOrdinaryFileName(Program::SafeName(cut, n));
    if (fitted.size() <= room) return fitted;
  }
  return std::nullopt;
}

struct Copy {
  std::u16string path;
  std::shared_ptr<OutputFile> output;
};

// Creates the copy under its safe name. A name already taken in the folder (an
// earlier file whose name had this very form, one differing only in letter
// case, or another share that drew the same folder) is never replaced: the
// next number is tried instead, with a create-new that is atomic against
// other writers. `room` is what the full path of the folder leaves for a name.
Copy CreateCopy(const std::u16string& folder, size_t room, const std::u16string& name, int32_t staged) {
  constexpr int32_t kTries = 10000;
  for (int32_t n = staged; n < staged + kTries; ++n) {
    std::optional<std::u16string> fitted = FittingName(name, n, room);
    if (!fitted) {
      throw Failure(u"The path of the copy is too long, and no shorter name for it fits: " +
                    PathJoin(folder, AsOrdinaryFileName(Program::SafeName(name, n))) + u" (Windows allows " +
                    Decimal(static_cast<int64_t>(kMaxPathLength)) + u" characters in a path and " +
                    Decimal(static_cast<int64_t>(kMaxNameLength)) + u" in a file name).");
    }
    std::u16string path = PathJoin(folder, *fitted);
    if (std::unique_ptr<OutputFile> output = Program::Os().CreateNewFile(path)) return {path, std::move(output)};
  }
  throw Failure(u"No free file name for " + name + u" in " + folder);
}

// What the full path of the staging folder leaves for a copy's name. It is
// measured full, as Windows measures it, though the record keeps the paths
// as formed; a folder whose full form cannot be had is measured as formed.
size_t RoomForName(const std::u16string& folder) {
  std::u16string full = Program::Os().GetFullPathName(folder).value_or(folder);
  size_t used = PathJoin(full, u"x").size() - 1;
  return used >= kMaxPathLength ? 0 : std::min(kMaxNameLength, kMaxPathLength - used);
}

Task StageFiles(std::shared_ptr<DataPackageView> data, std::vector<StagedFile>& files) {
  if (!Contains(*data, StandardDataFormat::StorageItems)) co_return;
  std::u16string name = FormatStagingTime(Program::Os().GetLocalTime());
  name += u"-" + FormatD4(static_cast<int>(Program::Os().RandomBelow(10000)));
  std::u16string folder = PathJoin(PathJoin(Program::QuillonDir(), u"share-staging"), name);

  size_t room = RoomForName(folder);

  StorageItems items = co_await data->GetStorageItemsAsync();
  for (const std::shared_ptr<StorageItem>& item : items) {
    if (!item->IsFile()) continue;
    Program::Os().CreateDirectories(folder);  // again for each file: it may have been removed
    std::u16string item_name = item->Name();
    std::shared_ptr<InputStream> input = co_await item->OpenReadAsync();

    Copy copy;
    try {
      copy = CreateCopy(folder, room, item_name, static_cast<int32_t>(files.size()));
    } catch (...) {
      CloseQuietly(*input);
      throw;
    }
    try {
      co_await Program::Os().CopyAsync(input, copy.output);
    } catch (...) {
      CloseQuietly(*copy.output);
      CloseQuietly(*input);
      throw;
    }
    try {
      copy.output->Close();
    } catch (...) {
      CloseQuietly(*input);
      throw;
    }
    input->Close();
    int64_t size = Program::Os().GetFileLength(copy.path);
    files.push_back({item_name, copy.path, size});
  }
}

}  // namespace

std::u16string Program::SafeName(std::u16string_view name, int32_t n) {
  std::u16string safe(name);
  for (char16_t& c : safe) {
    if (c < 0x20 || c == u'"' || c == u'<' || c == u'>' || c == u'|' || c == u':' || c == u'*' || c == u'?' ||
        c == u'\\' || c == u'/')
      c = u'_';
  }
  if (n == 0) return safe;
  NameParts parts = SplitAtLastFullStop(safe);
  return std::u16string(parts.stem) + u" (" + Decimal(n) + u")" + std::u16string(parts.extension);
}

// Every use of the share operation comes before the first wait, on the
// caller's thread, and only through the caller's own reference: the frame,
// which may end on another thread, holds none.
Task Program::HandleShare(std::shared_ptr<ShareTargetActivatedEventArgs> args,
                          std::shared_ptr<ShareOperation>& operation) {
  operation = args->ShareOperation();
  try {
    if (operation) operation->ReportStarted();
  } catch (...) {
    // Optional: the share goes on without the platform knowing it started.
  }
  if (!operation) throw Failure(u"The share activation carries no share operation.");
  std::shared_ptr<DataPackageView> data = operation->Data();

  std::u16string title;
  try {
    if (data) {
      if (std::shared_ptr<DataPackagePropertySetView> properties = data->Properties()) title = properties->Title();
    }
  } catch (...) {
    title.clear();
  }

  std::u16string text;
  std::u16string url;
  std::vector<StagedFile> files;
  if (!data) throw Failure(u"The share operation has no shared data.");

  if (Contains(*data, StandardDataFormat::Text)) {
    try {
      text = co_await data->GetTextAsync();
    } catch (...) {
      text.clear();
    }
  }
  if (Contains(*data, StandardDataFormat::WebLink)) {
    try {
      std::shared_ptr<Uri> link = co_await data->GetWebLinkAsync();
      if (link) url = link->AbsoluteUri();
    } catch (...) {
      url.clear();
    }
  }

  co_await StageFiles(data, files);

  Log(u"share: title=" + Decimal(static_cast<int64_t>(title.size())) + u"ch text=" +
      Decimal(static_cast<int64_t>(text.size())) + u"ch url=\"" + WithoutPassword(url) + u"\" files=" +
      Decimal(static_cast<int64_t>(files.size())));
  WritePendingShare(title, text, url, files);
  Log(u"pending-share.json written");
}

}  // namespace pellidor
