/*
 * Turns a JSON activation description into an ActivationDescription and rejects anything not
 * wholly valid. LoadDescription reads the file through the given FileReader and ParseDescription
 * takes the bytes directly; both hand them to a DescriptionReader, which parses them, checks each
 * object's members against a fixed list and reads each member with a typed helper. Every problem
 * goes through Problem, which throws a Failure prefixed with the path, so the first bad member
 * ends the read. Operation lists are checked against the name sets here and stored as OperationSet
 * entries that Hits later matches alone or with an argument.
 */
#include "fake_runtime/description.h"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "failure.h"
#include "text.h"

namespace pellidor::fake_runtime {
namespace {

using Json = nlohmann::json;

// Every operation that "fail" may name; the other lists take subsets of it.
const std::set<std::string> kOperationsThatFail = {
    "Kind",      "ShareOperation", "ReportStarted",   "Data",        "Properties",           "Title",
    "Contains",  "GetTextAsync",   "GetWebLinkAsync", "AbsoluteUri", "GetStorageItemsAsync", "OpenReadAsync",
    "ReadAsync", "ReportCompleted"};
// The operations that answer later; only these may be cancelled or finished early.
const std::set<std::string> kAsynchronousOperations = {"GetTextAsync", "GetWebLinkAsync",
                                                       "GetStorageItemsAsync", "OpenReadAsync", "ReadAsync"};
// The calls that answer at once: a failure without error information is
// theirs; an asynchronous operation always reports its error with it.
const std::set<std::string> kPlainOperations = [] {
  // Derived rather than listed, so it stays the fail list minus the asynchronous ones: 14 names
  // minus 5 leaves 9. The two sets it reads are defined above it in this file, so they are
  // initialized before this lambda runs.
  std::set<std::string> plain;
  for (const std::string& operation : kOperationsThatFail) {
    if (kAsynchronousOperations.count(operation) == 0) plain.insert(operation);
  }
  return plain;
}();
// Only these may carry an argument after a colon, as in "Contains:Text"; any other name with a
// colon is rejected.
const std::set<std::string> kOperationsWithArgument = {"Contains", "OpenReadAsync", "ReadAsync"};
// The asynchronous operations except ReadAsync, which therefore cannot be held.
const std::set<std::string> kOperationsThatCanBeHeld = {"GetTextAsync", "GetWebLinkAsync", "GetStorageItemsAsync",
                                                        "OpenReadAsync"};

// Checks the description and turns it into an ActivationDescription; every
// problem becomes a Failure that names the file and the member.
class DescriptionReader {
 public:
  // Keeps a reference, so the path string must outlive the reader; both callers keep it alive
  // through every call.
  explicit DescriptionReader(const std::u16string& path) : path_(path) {}

  // Problem throws, so after a parse error control never reaches the object check with an empty
  // root.
  ActivationDescription Read(std::string_view bytes) const {
    Json root;
    try {
      root = Json::parse(bytes);
    } catch (const Json::parse_error& e) {
      Problem(u"parse error at byte " + Decimal(static_cast<int64_t>(e.byte)) + u": " +
              Utf16FromUtf8(ParseErrorDetail(e.what())));
    }
    // Arrays, strings, numbers and null at the top are rejected before any member is read.
    if (!root.is_object()) Problem(u"the description must be a JSON object");
    return ReadActivation(root);
  }

  [[noreturn]] void Problem(const std::u16string& what) const {
    throw Failure(u"stand-in activation " + path_ + u": " + what);
  }

 private:
  // nlohmann's text starts "[json.exception.parse_error.101] parse error at
  // line 1, column 13: "; the byte offset already says where.
  static std::string ParseErrorDetail(std::string_view what) {
    if (what.starts_with('[')) {
      const size_t end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    if (what.starts_with("parse error")) {
      const size_t colon = what.find(": ");
      if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    return std::string(what);
  }

  // Puts quotes around a member path such as items[0].name for messages.
  static std::u16string Where(const std::string& member) { return u"\"" + Utf16FromUtf8(member) + u"\""; }

  // Only the first unknown member is reported; at the top level where is empty, so the message
  // names no place, while an item gives "unknown member \"size\" in items[0]".
  void CheckMembers(const Json& object, const std::set<std::string>& known, const std::string& where) const {
    for (const auto& [name, value] : object.items()) {
      if (known.count(name) == 0) {
        Problem(u"unknown member \"" + Utf16FromUtf8(name) + u"\"" +
                (where.empty() ? u"" : u" in " + Utf16FromUtf8(where)));
      }
    }
  }

  bool ReadBool(const Json& value, const std::string& where) const {
    if (!value.is_boolean()) Problem(Where(where) + u" must be true or false");
    return value.get<bool>();
  }

  // A JSON string (UTF-8) or {"utf16": [code units]}.
  std::u16string ReadText(const Json& value, const std::string& where) const {
    if (value.is_string()) return Utf16FromUtf8(value.get_ref<const std::string&>());
    // The object form must have exactly one member, "utf16", holding an array; {"utf16": [65],
    // "extra": 1} fails the size check.
    if (!value.is_object() || value.size() != 1 || !value.contains("utf16") || !value["utf16"].is_array()) {
      Problem(Where(where) + u" must be a text: a string or {\"utf16\": [code units]}");
    }
    std::u16string text;
    for (const Json& unit : value["utf16"]) {
      // Each unit must be a JSON integer from 0 to 65535; a float such as 65.0 fails
      // is_number_integer even though its value fits. The units are kept as they are, unpaired
      // surrogates included.
      if (!unit.is_number_integer() || unit.get<int64_t>() < 0 || unit.get<int64_t>() > 0xFFFF) {
        Problem(Where(where) + u" holds a UTF-16 code unit that is not an integer from 0 to 65535");
      }
      text.push_back(static_cast<char16_t>(unit.get<int64_t>()));
    }
    return text;
  }

  int32_t ReadKind(const Json& value) const {
    if (!value.is_number_integer()) Problem(u"\"kind\" must be an integer");
    // An unsigned JSON number is compared as uint64_t because values above the int64_t range, such
    // as 18446744073709551615, could not be read as int64_t; signed numbers are checked against
    // both int32_t limits.
    const bool fits =
        value.is_number_unsigned()
            ? value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
            : value.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                  value.get<int64_t>() <= std::numeric_limits<int32_t>::max();
    if (!fits) {
      Problem(u"\"kind\" " + Utf16FromUtf8(value.dump()) + u" is outside the 32-bit range");
    }
    // Reading as int64_t is exact here because fits has limited the value to the int32_t range.
    return static_cast<int32_t>(value.get<int64_t>());
  }

  // An item is a file ({"name", "file"}), a folder ({"name", "folder": true})
  // or neither ({"name", "otherType": true}), which the platform can also give.
  SharedItem ReadItem(const Json& entry, const std::string& where) const {
    if (!entry.is_object()) Problem(Where(where) + u" must be an object");
    // Member names are checked before anything is read, so a misspelt member fails even when the
    // rest is valid.
    CheckMembers(entry, {"name", "file", "folder", "otherType"}, where);
    if (!entry.contains("name")) Problem(Where(where) + u" has no \"name\"");
    SharedItem item;
    item.name = ReadText(entry["name"], where + ".name");
    // Counts the item's kind markers; exactly one of "file", "folder" and "otherType" must appear.
    int kinds = 0;
    for (const char* flag : {"folder", "otherType"}) {
      if (!entry.contains(flag)) continue;
      ++kinds;
      // A kind flag present as false is rejected here with "must be true", before the count is
      // checked, so {"name": "a", "folder": false} never reaches the either/or message.
      if (!ReadBool(entry[flag], where + "." + flag)) {
        Problem(Where(where + "." + flag) + u" must be true");
      }
      // Type stays File, the default, unless a folder or otherType flag sets it.
      item.type = std::string_view(flag) == "folder" ? ItemType::Folder : ItemType::Other;
    }
    if (entry.contains("file")) ++kinds;
    if (kinds != 1) {
      Problem(Where(where) + u" must have either \"file\", \"folder\": true or \"otherType\": true");
    }
    // Read only after the count check, so file_path is set only for items that are files.
    if (entry.contains("file")) item.file_path = ReadText(entry["file"], where + ".file");
    return item;
  }

  std::vector<SharedItem> ReadItems(const Json& value) const {
    if (!value.is_array()) Problem(u"\"items\" must be a list");
    std::vector<SharedItem> items;
    for (size_t i = 0; i < value.size(); ++i) {
      // The index goes into the member path, so a bad second item is reported as items[1].
      items.push_back(ReadItem(value[i], "items[" + std::to_string(i) + "]"));
    }
    return items;
  }

  OperationSet ReadOperations(const Json& value, const std::string& member, const std::u16string& purpose,
                              const std::set<std::string>& operations) const {
    if (!value.is_array()) Problem(Where(member) + u" must be a list");
    OperationSet set;
    for (size_t i = 0; i < value.size(); ++i) {
      const std::string where = member + "[" + std::to_string(i) + "]";
      std::u16string entry = ReadText(value[i], where);
      // Splits at the first colon only, so in "OpenReadAsync:a:b.txt" the operation is
      // OpenReadAsync and the argument "a:b.txt".
      const size_t colon = entry.find(u':');
      const std::string operation = Utf8Lenient(std::u16string_view(entry).substr(0, colon));
      // The name must be in this list's allowed set, and a colon is allowed only for operations
      // that take an argument; "Title:x" fails even in "fail".
      const bool known = operations.count(operation) != 0 &&
                         (colon == std::u16string::npos || kOperationsWithArgument.count(operation) != 0);
      if (!known) {
        Problem(Where(where) + u" names no operation that can be made to " + purpose + u": \"" + entry +
                u"\"");
      }
      // The entry is stored whole, argument included, which is the form Hits looks up.
      set.Add(std::move(entry));
    }
    return set;
  }

  ActivationDescription ReadActivation(const Json& root) const {
    CheckMembers(root,
                 {"kind", "queryError", "noArguments", "shareTarget", "shareOperation", "data", "title",
                  "text", "webLink", "items", "reportFile", "fail", "failWithoutInformation", "cancel",
                  "finishEarly", "hold"},
                 "");
    ActivationDescription activation;
    ShareDescription& share = activation.share;
    // Each member is optional; an absent one leaves the default of ActivationDescription or
    // ShareDescription.
    if (root.contains("kind")) activation.kind = ReadKind(root["kind"]);
    if (root.contains("queryError")) {
      activation.query_error = ReadText(root["queryError"], "queryError");
    }
    if (root.contains("noArguments")) {
      activation.no_arguments = ReadBool(root["noArguments"], "noArguments");
    }
    if (root.contains("shareTarget")) {
      activation.share_target = ReadBool(root["shareTarget"], "shareTarget");
    }
    if (root.contains("shareOperation")) {
      share.has_share_operation = ReadBool(root["shareOperation"], "shareOperation");
    }
    if (root.contains("data")) share.has_data = ReadBool(root["data"], "data");
    if (root.contains("title")) {
      // A null title means the share has no property set; any other value must be a text.
      share.has_properties = !root["title"].is_null();
      if (share.has_properties) share.title = ReadText(root["title"], "title");
    }
    if (root.contains("text")) share.text = ReadText(root["text"], "text");
    if (root.contains("webLink")) {
      // Any "webLink" member offers a link; null offers it without a URI, while a text, even
      // empty, becomes the URI.
      share.offers_web_link = true;
      if (!root["webLink"].is_null()) share.web_link = ReadText(root["webLink"], "webLink");
    }
    if (root.contains("items")) share.items = ReadItems(root["items"]);
    if (root.contains("reportFile")) share.report_file = ReadText(root["reportFile"], "reportFile");
    if (root.contains("fail")) {
      share.failing = ReadOperations(root["fail"], "fail", u"fail", kOperationsThatFail);
    }
    if (root.contains("failWithoutInformation")) {
      share.failing_without_information = ReadOperations(
          root["failWithoutInformation"], "failWithoutInformation", u"fail without information", kPlainOperations);
    }
    if (root.contains("cancel")) {
      share.canceled = ReadOperations(root["cancel"], "cancel", u"cancel", kAsynchronousOperations);
    }
    if (root.contains("finishEarly")) {
      share.finished_early =
          ReadOperations(root["finishEarly"], "finishEarly", u"finish early", kAsynchronousOperations);
    }
    if (root.contains("hold")) {
      share.held = ReadOperations(root["hold"], "hold", u"hold", kOperationsThatCanBeHeld);
    }
    return activation;
  }

  const std::u16string& path_;
};

}  // namespace

// An entry without argument hits every call of the operation; otherwise the call's argument must
// match the stored "operation:argument" exactly, so "ReadAsync:" hits only the empty argument and
// matching is case-sensitive.
bool OperationSet::Hits(std::u16string_view operation, std::u16string_view argument) const {
  std::u16string entry(operation);
  if (entries_.count(entry) != 0) return true;
  return entries_.count(entry + u":" + std::u16string(argument)) != 0;
}

ActivationDescription LoadDescription(const std::optional<std::u16string>& path,
                                      const FileReader& read_file) {
  // An empty value counts as unset, so clearing the variable that way gives
  // an ordinary start.
  if (!path || path->empty()) {
    // Unlike the parsed default, an ordinary start does not offer share-target arguments even if
    // kind were 2.
    ActivationDescription ordinary;
    ordinary.share_target = false;
    return ordinary;
  }
  const DescriptionReader reader(*path);
  std::string bytes;
  try {
    bytes = read_file(*path);
  } catch (const Failure& failure) {
    reader.Problem(failure.Message());
  }
  return reader.Read(bytes);
}

ActivationDescription ParseDescription(const std::u16string& path, std::string_view bytes) {
  // The reader is a temporary, so the path reference it holds lives for the whole call.
  return DescriptionReader(path).Read(bytes);
}

}  // namespace pellidor::fake_runtime
