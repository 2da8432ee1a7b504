// The stand-in answers the activation query from a JSON description (format in
// README.md). The description is read and checked whole at each query, so a
// mistake in it shows up as a failed query naming the file, never as a share
// that quietly differs from the one the test meant to describe.
#include "standin.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "activation_kind.h"
#include "failure.h"
#include "text.h"

namespace pellidor {
namespace {

using Json = nlohmann::json;

// These are the exact identifiers that Contains compares against and that StandinDataFormatId
// returns. The comparison is case-sensitive, so "text" or "TEXT" is not offered.
constexpr char16_t kTextFormatId[] = u"Text";
constexpr char16_t kWebLinkFormatId[] = u"UniformResourceLocatorW";
constexpr char16_t kStorageItemsFormatId[] = u"Shell IDList Array";

// One entry of "items". A folder has only a name; a file also has the path that OpenReadAsync
// hands to the host.
struct SharedItem {
  std::u16string name;
  bool is_file = false;
  std::u16string file_path;  // only for files
};

// Operations named in "fail" and "cancel": "Operation" alone, or
// "Operation:argument" for the operations that take one (a format id, an item
// name), which then hits only that argument.
class Faults {
 public:
  // Entries are stored as written, so a duplicate entry collapses into the set and changes
  // nothing.
  void Add(std::u16string entry) { entries_.insert(std::move(entry)); }
  // An entry without an argument hits the operation for every argument. Otherwise the rebuilt key
  // must match exactly: for OpenReadAsync with the argument "a:b.txt", the key is "OpenReadAsync"
  // + ":" + "a:b.txt", which equals the stored entry "OpenReadAsync:a:b.txt".
  bool Hits(std::u16string_view operation, std::u16string_view argument = {}) const {
    std::u16string op(operation);
    if (entries_.count(op) != 0) return true;
    return entries_.count(op + u":" + std::u16string(argument)) != 0;
  }

 private:
  std::set<std::u16string> entries_;
};

// The defaults match a description that names none of these members: share operation, data view
// and property set are present, the title is empty, nothing is offered and there are no faults.
struct ShareDescription {
  bool has_share_operation = true;
  bool has_data = true;
  bool has_properties = true;
  std::u16string title;
  std::optional<std::u16string> text;  // offered when set
  // Set whenever "webLink" is present, even as null. web_link then stays unset, and
  // GetWebLinkAsync completes with a null URI.
  bool offers_web_link = false;
  std::optional<std::u16string> web_link;        // no URI when unset
  std::optional<std::vector<SharedItem>> items;  // offered when set
  // Only ReportStarted and ReportCompleted write to it, one line each, through the host.
  std::optional<std::u16string> report_file;
  // failing is consulted by every operation that can fail. canceled is consulted only by the
  // asynchronous ones, through SettleOnPool.
  Faults failing;
  Faults canceled;
};

// kind is 0 when absent. query_error, when set, becomes the query's whole Failure message.
// no_arguments makes the query return null. share_target is combined with kind to decide whether
// AsShareTarget succeeds.
struct ActivationDescription {
  int32_t kind = 0;
  std::optional<std::u16string> query_error;
  bool no_arguments = false;
  bool share_target = true;
  ShareDescription share;
};

// What every object of one activation shares. The description is never
// changed after the query, so the objects can be used from any thread.
struct Context {
  // Not owned: the host passed to the query must outlive every object built from this context.
  StandinHost* host;
  // Shared, not copied, by every object of one activation, so they all answer from the same
  // description.
  std::shared_ptr<const ShareDescription> share;

  void ThrowIfFailing(std::u16string_view operation, std::u16string_view argument = {}) const;
  void Report(std::string_view line) const;
};

Failure InjectedFailure(std::u16string_view operation, std::u16string_view argument) {
  std::u16string message(operation);
  if (!argument.empty()) message += u"(" + std::u16string(argument) + u")";
  return Failure(message + u": failure injected by the stand-in description");
}

void Context::ThrowIfFailing(std::u16string_view operation, std::u16string_view argument) const {
  // Each failing operation calls this before anything else, so an injected failure means the
  // operation does nothing else.
  if (share->failing.Hits(operation, argument)) throw InjectedFailure(operation, argument);
}

void Context::Report(std::string_view line) const {
  // Without "reportFile" reports are dropped. With it, each line gets a trailing newline, so two
  // reports append "ReportStarted\nReportCompleted\n".
  if (share->report_file) host->AppendToFile(*share->report_file, std::string(line) + "\n");
}

// Settles the operation on a pool thread, as the platform does, so even an
// operation whose outcome is known at once is never finished on the caller's
// thread.
template <class T, class Produce>
AsyncOp<T> SettleOnPool(const Context& context, std::u16string_view operation,
                        std::u16string_view argument, Produce produce) {
  // The operation's name carries the argument in parentheses, e.g. "OpenReadAsync(a.txt)", and
  // that name prefixes its cancellation message.
  std::u16string name(operation);
  if (!argument.empty()) name += u"(" + std::u16string(argument) + u")";
  auto op = MakeAsync<T>(std::move(name));
  // Both faults are decided here, on the caller's thread, before any work is queued. On the pool,
  // cancel is tested first, so an operation named in both "cancel" and "fail" ends canceled.
  const bool cancel = context.share->canceled.Hits(operation, argument);
  const bool fail = context.share->failing.Hits(operation, argument);
  // The views passed in may not outlive this call, so operation and argument are copied into owned
  // strings for the pool work.
  context.host->RunOnPool([op, cancel, fail, operation = std::u16string(operation),
                           argument = std::u16string(argument), produce = std::move(produce)] {
    if (cancel) return op->Cancel();
    std::optional<T> value;
    try {
      if (fail) throw InjectedFailure(operation, argument);
      // produce runs on the pool thread. Any exception it throws, such as FormatNotOffered or the
      // host's Failure for a missing file, settles the operation with that error instead of
      // leaving the thread.
      value = produce();
    } catch (...) {
      return op->Fail(std::current_exception());
    }
    // Outside the try: completing resumes the waiting coroutine, whose own
    // failures belong to it and must not fail this already settled operation.
    op->Complete(std::move(*value));
  });
  // Only the pool work settles the operation, so the caller can get it back before it has settled.
  return op;
}

// The text is returned exactly as described, with no normalisation. Only an injected AbsoluteUri
// fault changes the outcome.
class StandinUri : public Uri {
 public:
  StandinUri(Context context, std::u16string text)
      : context_(std::move(context)), text_(std::move(text)) {}
  std::u16string AbsoluteUri() override {
    context_.ThrowIfFailing(u"AbsoluteUri");
    return text_;
  }

 private:
  Context context_;
  std::u16string text_;
};

class StandinStorageItem : public StorageItem {
 public:
  StandinStorageItem(Context context, SharedItem item)
      : context_(std::move(context)), item_(std::move(item)) {}
  // IsFile and Name take no fault check; neither is among the operations a description can make
  // fail.
  bool IsFile() override { return item_.is_file; }
  std::u16string Name() override { return item_.name; }
  // For a folder, a Failure is thrown at once and no operation exists. For a file, the operation's
  // injected fault or cancellation is keyed by the item's name.
  AsyncOp<std::shared_ptr<InputStream>> OpenReadAsync() override {
    if (!item_.is_file) {
      throw Failure(u"OpenReadAsync(" + item_.name + u"): the shared item is a folder");
    }
    StandinHost* host = context_.host;
    return SettleOnPool<std::shared_ptr<InputStream>>(
        context_, u"OpenReadAsync", item_.name,
        [host, path = item_.file_path] { return host->OpenForReading(path); });
  }

 private:
  Context context_;
  SharedItem item_;
};

class StandinPropertySet : public DataPackagePropertySetView {
 public:
  explicit StandinPropertySet(Context context) : context_(std::move(context)) {}
  // Reached only when "title" was absent or a text. An absent title gives the empty string.
  std::u16string Title() override {
    context_.ThrowIfFailing(u"Title");
    return context_.share->title;
  }

 private:
  Context context_;
};

// E.g. GetTextAsync on a share without "text" gives "GetTextAsync: the shared data holds no Text
// format".
Failure FormatNotOffered(std::u16string_view operation, std::u16string_view format_id) {
  return Failure(std::u16string(operation) + u": the shared data holds no " +
                 std::u16string(format_id) + u" format");
}

class StandinDataView : public DataPackageView {
 public:
  explicit StandinDataView(Context context) : context_(std::move(context)) {}

  // The fault check comes first, so an injected Properties failure wins even when "title" was null
  // and the result would be null.
  std::shared_ptr<DataPackagePropertySetView> Properties() override {
    context_.ThrowIfFailing(u"Properties");
    if (!context_.share->has_properties) return nullptr;
    return std::make_shared<StandinPropertySet>(context_);
  }

  // The format id is the fault argument, so "Contains:Text" fails only Contains(u"Text"). Any id
  // other than the three is simply not offered.
  bool Contains(const std::u16string& format_id) override {
    context_.ThrowIfFailing(u"Contains", format_id);
    const ShareDescription& share = *context_.share;
    if (format_id == kTextFormatId) return share.text.has_value();
    if (format_id == kWebLinkFormatId) return share.offers_web_link;
    if (format_id == kStorageItemsFormatId) return share.items.has_value();
    return false;
  }

  AsyncOp<std::u16string> GetTextAsync() override {
    // Copying the shared description pointer into the pool work keeps it alive even if the view is
    // released before the operation settles.
    std::shared_ptr<const ShareDescription> share = context_.share;
    return SettleOnPool<std::u16string>(context_, u"GetTextAsync", {}, [share] {
      if (!share->text) throw FormatNotOffered(u"GetTextAsync", kTextFormatId);
      return *share->text;
    });
  }

  // There are three outcomes. Not offered fails the operation. Offered without a URI completes
  // with null. Otherwise the result is a StandinUri sharing this context, so its AbsoluteUri fault
  // follows the same description.
  AsyncOp<std::shared_ptr<Uri>> GetWebLinkAsync() override {
    Context context = context_;
    return SettleOnPool<std::shared_ptr<Uri>>(
        context_, u"GetWebLinkAsync", {}, [context]() -> std::shared_ptr<Uri> {
          const ShareDescription& share = *context.share;
          if (!share.offers_web_link) throw FormatNotOffered(u"GetWebLinkAsync", kWebLinkFormatId);
          if (!share.web_link) return nullptr;
          return std::make_shared<StandinUri>(context, *share.web_link);
        });
  }

  // Each call builds new item objects in description order. An empty "items" list is still offered
  // and completes with an empty vector.
  AsyncOp<StorageItems> GetStorageItemsAsync() override {
    Context context = context_;
    return SettleOnPool<StorageItems>(context_, u"GetStorageItemsAsync", {}, [context] {
      const ShareDescription& share = *context.share;
      if (!share.items) {
        throw FormatNotOffered(u"GetStorageItemsAsync", kStorageItemsFormatId);
      }
      StorageItems items;
      for (const SharedItem& item : *share.items) {
        items.push_back(std::make_shared<StandinStorageItem>(context, item));
      }
      return items;
    });
  }

 private:
  Context context_;
};

class StandinShareOperation : public ShareOperation {
 public:
  explicit StandinShareOperation(Context context) : context_(std::move(context)) {}

  // The fault check precedes the report, so a failed ReportStarted writes no line.
  void ReportStarted() override {
    context_.ThrowIfFailing(u"ReportStarted");
    context_.Report("ReportStarted");
  }
  // Null when the description set "data" to false, but only after the fault check.
  std::shared_ptr<DataPackageView> Data() override {
    context_.ThrowIfFailing(u"Data");
    if (!context_.share->has_data) return nullptr;
    return std::make_shared<StandinDataView>(context_);
  }
  void ReportCompleted() override {
    context_.ThrowIfFailing(u"ReportCompleted");
    context_.Report("ReportCompleted");
  }

 private:
  Context context_;
};

class StandinShareTargetArgs : public ShareTargetActivatedEventArgs {
 public:
  explicit StandinShareTargetArgs(Context context) : context_(std::move(context)) {}
  // Null when "shareOperation" was false, after the fault check; an injected failure takes
  // precedence.
  std::shared_ptr<pellidor::ShareOperation> ShareOperation() override {
    context_.ThrowIfFailing(u"ShareOperation");
    if (!context_.share->has_share_operation) return nullptr;
    return std::make_shared<StandinShareOperation>(context_);
  }

 private:
  Context context_;
};

class StandinActivatedArgs : public ActivatedEventArgs {
 public:
  StandinActivatedArgs(Context context, int32_t kind, bool offers_share_target)
      : context_(std::move(context)), kind_(kind), offers_share_target_(offers_share_target) {}

  // Kind is fault-checked. AsShareTarget is not; it throws only when the activation isn't a share
  // target.
  int32_t Kind() override {
    context_.ThrowIfFailing(u"Kind");
    return kind_;
  }
  std::shared_ptr<ShareTargetActivatedEventArgs> AsShareTarget() override {
    // The query settled offers_share_target_ from both kind and "shareTarget", so {"kind": 1,
    // "shareTarget": true} still throws here.
    if (!offers_share_target_) {
      throw Failure(u"The activation arguments (kind " + Decimal(kind_) +
                    u") are not ShareTargetActivatedEventArgs");
    }
    return std::make_shared<StandinShareTargetArgs>(context_);
  }

 private:
  Context context_;
  int32_t kind_;
  bool offers_share_target_;
};

// ---- Reading the description ------------------------------------------------

const std::set<std::string> kOperationsThatFail = {
    "Kind",           "ShareOperation",       "ReportStarted",
    "Data",           "Properties",           "Title",
    "Contains",       "GetTextAsync",         "GetWebLinkAsync",
    "AbsoluteUri",    "GetStorageItemsAsync", "OpenReadAsync",
    "ReportCompleted"};
// Only SettleOnPool consults the cancel set, so only the four asynchronous operations may be named
// in "cancel".
const std::set<std::string> kOperationsThatCancel = {"GetTextAsync", "GetWebLinkAsync",
                                                     "GetStorageItemsAsync", "OpenReadAsync"};
// These two pass a format id or item name to the fault check. For any other operation an
// "Operation:argument" entry is rejected, so "Title:x" fails to read.
const std::set<std::string> kOperationsWithArgument = {"Contains", "OpenReadAsync"};

// Checks the description and turns it into an ActivationDescription; every
// problem becomes a Failure that names the file and the member.
class DescriptionReader {
 public:
  // Holds a reference to the path, so the reader must not outlive the string it was built from.
  explicit DescriptionReader(const std::u16string& path) : path_(path) {}

  // Parses, checks that the root is an object, then reads its members. The first problem throws,
  // so a description reports one problem at a time.
  ActivationDescription Read(const std::string& bytes) const {
    Json root;
    try {
      root = Json::parse(bytes);
    } catch (const Json::parse_error& e) {
      // The parser's byte offset counts from 1: for {"kind": 2,} it is 12, where the '}' stands.
      Problem(u"parse error at byte " + Decimal(static_cast<int64_t>(e.byte)) + u": " +
              Utf16FromUtf8(ParseErrorDetail(e.what())));
    }
    if (!root.is_object()) Problem(u"the description must be a JSON object");
    return ReadActivation(root);
  }

  // Every reading problem goes through here, so each message starts with the same fixed text and
  // the path.
  [[noreturn]] void Problem(const std::u16string& what) const {
    throw Failure(u"stand-in activation " + path_ + u": " + what);
  }

 private:
  // nlohmann's text starts "[json.exception.parse_error.101] parse error at
  // line 1, column 13: "; the byte offset already says where.
  static std::string ParseErrorDetail(std::string_view what) {
    // Strips the bracketed exception id, then the "parse error at line N, column M: " lead,
    // leaving only what was wrong. Text without these parts comes back unchanged.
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

  static std::u16string Where(const std::string& member) {
    return u"\"" + Utf16FromUtf8(member) + u"\"";
  }

  void CheckMembers(const Json& object, const std::set<std::string>& known,
                    const std::string& where) const {
    // Only names are checked here; values are checked as each member is read. An unknown member is
    // therefore reported before any bad value.
    for (const auto& [name, value] : object.items()) {
      if (known.count(name) == 0) {
        Problem(u"unknown member \"" + Utf16FromUtf8(name) + u"\"" +
                (where.empty() ? u"" : u" in " + Utf16FromUtf8(where)));
      }
    }
  }

  bool ReadBool(const Json& value, const std::string& where) const {
    // Null, numbers and strings are all rejected; only true and false pass.
    if (!value.is_boolean()) Problem(Where(where) + u" must be true or false");
    return value.get<bool>();
  }

  // A JSON string (UTF-8) or {"utf16": [code units]}.
  std::u16string ReadText(const Json& value, const std::string& where) const {
    if (value.is_string()) return Utf16FromUtf8(value.get_ref<const std::string&>());
    // Exactly one member is required, so {"utf16": [65], "extra": 1} is rejected like any other
    // non-text.
    if (!value.is_object() || value.size() != 1 || !value.contains("utf16") ||
        !value["utf16"].is_array()) {
      Problem(Where(where) + u" must be a text: a string or {\"utf16\": [code units]}");
    }
    std::u16string text;
    for (const Json& unit : value["utf16"]) {
      // Floats such as 65.0 fail is_number_integer. Accepted units are copied unpaired if need be,
      // e.g. [68, 55296] gives "D" followed by a lone high surrogate.
      if (!unit.is_number_integer() || unit.get<int64_t>() < 0 || unit.get<int64_t>() > 0xFFFF) {
        Problem(Where(where) + u" holds a UTF-16 code unit that is not an integer from 0 to 65535");
      }
      text.push_back(static_cast<char16_t>(unit.get<int64_t>()));
    }
    return text;
  }

  int32_t ReadKind(const Json& value) const {
    if (!value.is_number_integer()) Problem(u"\"kind\" must be an integer");
    // The parser stores large positive integers as unsigned. 18446744073709551615 has no int64_t
    // value, so the unsigned case is compared as uint64_t against INT32_MAX.
    const bool fits =
        value.is_number_unsigned()
            ? value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
            : value.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                  value.get<int64_t>() <= std::numeric_limits<int32_t>::max();
    if (!fits) {
      Problem(u"\"kind\" " + Utf16FromUtf8(value.dump()) + u" is outside the 32-bit range");
    }
    // After the range check every accepted value fits both int64_t and int32_t, so this conversion
    // is exact.
    return static_cast<int32_t>(value.get<int64_t>());
  }

  std::vector<SharedItem> ReadItems(const Json& value) const {
    if (!value.is_array()) Problem(u"\"items\" must be a list");
    std::vector<SharedItem> items;
    for (size_t i = 0; i < value.size(); ++i) {
      // The member path used in messages, e.g. "items[1].name".
      const std::string where = "items[" + std::to_string(i) + "]";
      const Json& entry = value[i];
      if (!entry.is_object()) Problem(Where(where) + u" must be an object");
      CheckMembers(entry, {"name", "file", "folder"}, where);
      if (!entry.contains("name")) Problem(Where(where) + u" has no \"name\"");
      SharedItem item;
      item.name = ReadText(entry["name"], where + ".name");
      const bool has_folder = entry.contains("folder");
      // "folder": false is rejected outright rather than read as a file.
      if (has_folder && !ReadBool(entry["folder"], where + ".folder")) {
        Problem(Where(where + ".folder") + u" must be true");
      }
      // Catches both the neither and the both cases: {"name": "a"} and an entry with "file" and
      // "folder": true fail alike.
      if (has_folder == entry.contains("file")) {
        Problem(Where(where) + u" must have either \"file\" or \"folder\": true");
      }
      // Only files get a path; a folder keeps is_file false and an empty path.
      if (!has_folder) {
        item.is_file = true;
        item.file_path = ReadText(entry["file"], where + ".file");
      }
      items.push_back(std::move(item));
    }
    return items;
  }

  Faults ReadFaults(const Json& value, const std::string& member,
                    const std::set<std::string>& operations) const {
    if (!value.is_array()) Problem(Where(member) + u" must be a list");
    Faults faults;
    for (size_t i = 0; i < value.size(); ++i) {
      const std::string where = member + "[" + std::to_string(i) + "]";
      std::u16string entry = ReadText(value[i], where);
      // Splits at the first colon only, so an argument may itself contain colons, as in
      // "OpenReadAsync:a:b.txt".
      const size_t colon = entry.find(u':');
      const std::string operation = Utf8Lenient(std::u16string_view(entry).substr(0, colon));
      const bool known =
          operations.count(operation) != 0 &&
          (colon == std::u16string::npos || kOperationsWithArgument.count(operation) != 0);
      // The member name doubles as the verb, e.g. "fail[0]" names no operation that can be made to
      // fail: "ReportStartd".
      if (!known) {
        Problem(Where(where) + u" names no operation that can be made to " + Utf16FromUtf8(member) +
                u": \"" + entry + u"\"");
      }
      // Stored whole, in the same form Faults::Hits rebuilds from operation and argument.
      faults.Add(std::move(entry));
    }
    return faults;
  }

  ActivationDescription ReadActivation(const Json& root) const {
    // Any member outside this list fails the read, so a misspelling such as "tilte" is caught
    // rather than ignored.
    CheckMembers(root,
                 {"kind", "queryError", "noArguments", "shareTarget", "shareOperation", "data",
                  "title", "text", "webLink", "items", "reportFile", "fail", "cancel"},
                 "");
    ActivationDescription activation;
    ShareDescription& share = activation.share;
    // Every member is optional; absent ones keep the defaults of ActivationDescription and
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
      // An absent title keeps the property set with an empty title. Null removes the property set.
      // Any other value must be a text.
      share.has_properties = !root["title"].is_null();
      if (share.has_properties) share.title = ReadText(root["title"], "title");
    }
    if (root.contains("text")) share.text = ReadText(root["text"], "text");
    // Presence alone offers the format, and null leaves it offered without a URI. For "text", by
    // contrast, null is an error.
    if (root.contains("webLink")) {
      share.offers_web_link = true;
      if (!root["webLink"].is_null()) share.web_link = ReadText(root["webLink"], "webLink");
    }
    if (root.contains("items")) share.items = ReadItems(root["items"]);
    if (root.contains("reportFile")) share.report_file = ReadText(root["reportFile"], "reportFile");
    if (root.contains("fail")) {
      share.failing = ReadFaults(root["fail"], "fail", kOperationsThatFail);
    }
    if (root.contains("cancel")) {
      share.canceled = ReadFaults(root["cancel"], "cancel", kOperationsThatCancel);
    }
    return activation;
  }

  const std::u16string& path_;
};

}  // namespace

std::shared_ptr<ActivatedEventArgs> StandinGetActivatedEventArgs(
    StandinHost& host, const std::optional<std::u16string>& description_path) {
  // An empty value counts as unset, so clearing the variable that way gives
  // an ordinary start.
  if (!description_path || description_path->empty()) {
    // No file is read. The answer has kind 0, an empty description and no share target.
    return std::make_shared<StandinActivatedArgs>(
        Context{&host, std::make_shared<const ShareDescription>()}, 0, false);
  }
  // Built before reading, so a read failure gets the same prefix as a parse problem.
  const DescriptionReader reader(*description_path);
  std::string bytes;
  try {
    bytes = host.ReadWholeFile(*description_path);
  } catch (const Failure& failure) {
    // Problem never returns; the host's message becomes the tail of the prefixed one.
    reader.Problem(failure.Message());
  }
  ActivationDescription activation = reader.Read(bytes);
  // Thrown verbatim, without the path prefix, even when empty.
  if (activation.query_error) throw Failure(*activation.query_error);
  // Returns null without failing; the share part of the description is not used.
  if (activation.no_arguments) return nullptr;
  // Both conditions are required. Either one alone gives arguments whose AsShareTarget throws.
  const bool offers_share_target = activation.kind == kShareTargetKind && activation.share_target;
  // The share is moved into one constant, shared description that every object of this activation
  // uses.
  return std::make_shared<StandinActivatedArgs>(
      Context{&host, std::make_shared<const ShareDescription>(std::move(activation.share))},
      activation.kind, offers_share_target);
}

// Used by hosts that don't override it; a description with "reportFile" then makes each report
// throw.
void StandinHost::AppendToFile(const std::u16string& path, const std::string&) {
  throw Failure(u"AppendToFile(" + path + u"): this stand-in host cannot append to files");
}

std::u16string StandinDataFormatId(StandardDataFormat format) {
  switch (format) {
    case StandardDataFormat::Text: return kTextFormatId;
    case StandardDataFormat::WebLink: return kWebLinkFormatId;
    case StandardDataFormat::StorageItems: return kStorageItemsFormatId;
  }
  // Reached only for values outside the enumeration, such as an integer cast to
  // StandardDataFormat.
  throw Failure(u"StandinDataFormatId: unknown standard data format " +
                Decimal(static_cast<int64_t>(format)));
}

}  // namespace pellidor
