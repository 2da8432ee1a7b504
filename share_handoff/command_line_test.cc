#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellidor {
namespace {

struct QuotingCase {
  std::u16string argument;
  std::u16string written;  // what the command line must hold for it
};

// Raw literals: what is between the parentheses is exactly what is written.
const QuotingCase kQuotingCases[] = {
    {u"--handoff", u"--handoff"},
    {uR"(C:\quillon\bin\dravo.js)", uR"(C:\quillon\bin\dravo.js)"},
    {uR"(\\server\share\x.js)", uR"(\\server\share\x.js)"},
    {uR"(ends\)", uR"(ends\)"},  // no quotes, so the backslash stays single
    {uR"(\\)", uR"(\\)"},
    {u"\u00e9t\u00e9", u"\u00e9t\u00e9"},
    {u"\U0001F600", u"\U0001F600"},
    {u"", uR"("")"},
    {u"a b", uR"("a b")"},
    {u"a  b", uR"("a  b")"},
    {u" lead", uR"(" lead")"},
    {u"trail ", uR"("trail ")"},
    {u"\t", u"\"\t\""},
    {u"a\tb", u"\"a\tb\""},
    {u"a\nb", u"\"a\nb\""},
    {u"a\u00a0b", u"\"a\u00a0b\""},  // no-break space counts as white space
    {u"a\u3000b", u"\"a\u3000b\""},
    {uR"(")", uR"("\"")"},
    {uR"("")", uR"("\"\"")"},
    {uR"(a"b)", uR"("a\"b")"},
    {uR"(a\"b)", uR"("a\\\"b")"},
    {uR"(a\\"b)", uR"("a\\\\\"b")"},
    {uR"(a\b c)", uR"("a\b c")"},
    {uR"(a\\b c)", uR"("a\\b c")"},
    {uR"(C:\Program Files\)", uR"("C:\Program Files\\")"},
    {uR"(C:\Program Files\\)", uR"("C:\Program Files\\\\")"},
    {uR"(\"\)", uR"("\\\"\\")"},
    {uR"(say "hi" \ now\)", uR"("say \"hi\" \ now\\")"},
    {u"\U0001F600 \U0001F600", u"\"\U0001F600 \U0001F600\""},
};

class QuoteArgumentTest : public testing::TestWithParam<QuotingCase> {};

TEST_P(QuoteArgumentTest, WritesWhatTheRuntimeReadsBack) {
  EXPECT_EQ(QuoteArgument(GetParam().argument), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(HardCases, QuoteArgumentTest, testing::ValuesIn(kQuotingCases));

TEST(BuildCommandLineTest, QuotesTheProgramAndSeparatesArgumentsByOneSpace) {
  EXPECT_EQ(BuildCommandLine(uR"(C:\Program Files\nodejs\node.exe)",
                             {uR"(C:\Users\A B\AppData\Roaming\npm\dravo.js)", u"--handoff"}),
            uR"("C:\Program Files\nodejs\node.exe" "C:\Users\A B\AppData\Roaming\npm\dravo.js" --handoff)");
}

TEST(BuildCommandLineTest, ProgramAloneWhenThereAreNoArguments) {
  EXPECT_EQ(BuildCommandLine(uR"(C:\node\node.exe)", {}), uR"("C:\node\node.exe")");
}

TEST(BuildCommandLineTest, ProgramPathIsQuotedEvenWithoutSpacesAndNotEscaped) {
  // The runtime reads the program path up to the next quotation mark, with no
  // escapes, so its backslashes stay single.
  EXPECT_EQ(BuildCommandLine(uR"(node.exe)", {u""}), uR"("node.exe" "")");
}

TEST(BuildCommandLineTest, EmptyArgumentsKeepTheirPlaces) {
  EXPECT_EQ(BuildCommandLine(u"n.exe", {u"", u"x", u""}), uR"("n.exe" "" x "")");
}

}  // namespace
}  // namespace pellidor
