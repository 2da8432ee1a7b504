// The JSON description that the fake Windows Runtime component answers from
// (format in README.md): the activation and, for a share, what was shared and
// which operations fail, end cancelled or have finished before anyone waits.
// Plain data, no Win32, so the parser is tested natively as well.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pellidor::fake_runtime {

inline constexpr char16_t kDescriptionVariable[] = u"PELLIDOR_STANDIN_ACTIVATION";
inline constexpr int32_t kShareTargetKind = 2;

enum class ItemType { File, Folder, Other };

struct SharedItem {
  std::u16string name;
  ItemType type = ItemType::File;
  std::u16string file_path;  // only for files
};

/// Operations named in "fail", "cancel" or "finishEarly": "Operation" alone
/// hits every call, "Operation:argument" (a format id, an item name) only the
/// call with that argument.
class OperationSet {
 public:
  void Add(std::u16string entry) { entries_.insert(std::move(entry)); }
  bool Hits(std::u16string_view operation, std::u16string_view argument = {}) const;

 private:
  std::set<std::u16string> entries_;
};

struct ShareDescription {
  bool has_share_operation = true;
  bool has_data = true;
  bool has_properties = true;
  std::u16string title;
  std::optional<std::u16string> text;  // offered when set
  bool offers_web_link = false;
  std::optional<std::u16string> web_link;        // a link without URI when unset
  std::optional<std::vector<SharedItem>> items;  // offered when set
  std::optional<std::u16string> report_file;
  OperationSet failing;
  OperationSet failing_without_information;  // plain calls only
  OperationSet canceled;
  OperationSet finished_early;
  OperationSet held;
};

struct ActivationDescription {
  int32_t kind = 0;
  std::optional<std::u16string> query_error;
  bool no_arguments = false;
  bool share_target = true;
  ShareDescription share;

  /// Whether the arguments can be taken as share-target arguments.
  bool OffersShareTarget() const { return kind == kShareTargetKind && share_target; }
};

/// Reads a whole file; throws Failure naming the path when it cannot.
using FileReader = std::function<std::string(const std::u16string& path)>;

/// The activation that the variable's value describes. Unset or empty: an
/// ordinary start (kind 0, not share-target arguments), nothing read. Throws
/// Failure "stand-in activation <path>: <problem>" for a description that
/// cannot be read or is not valid; the description is checked whole, so a
/// mistake never passes as a share that quietly differs from the one meant.
ActivationDescription LoadDescription(const std::optional<std::u16string>& path, const FileReader& read_file);

/// Parses the bytes of the description at `path` (named in messages only).
ActivationDescription ParseDescription(const std::u16string& path, std::string_view bytes);

}  // namespace pellidor::fake_runtime
