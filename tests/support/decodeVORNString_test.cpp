/*
 * Tests the decodeVORNString tokenizer through fieldCount and fields: a table of texts quoted with
 * the apostrophe, other quote characters, independence from the caller's buffer, and 20000 random
 * texts checked for bounds. expectFields is the shared check: exactly the expected fields, and
 * every entry from fieldCount up to maxFields reading empty. The small builders produce word texts
 * long enough to reach the field cap.
 */
#include "decodeVORNString.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct TokenRow {
    std::string label;
    const char *input; // null: a null pointer
    std::vector<std::string> fields;
};

// words(3) gives "w0 w1 w2" and wordList(3) the same words as a list.
std::string words(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? " w" : "w") + std::to_string(i);
    return text;
}

std::vector<std::string> wordList(int count)
{
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i)
        list.push_back("w" + std::to_string(i));
    return list;
}

// Takes the list by value, so the caller's list stays as it was.
std::vector<std::string> plus(std::vector<std::string> list, const std::string &last)
{
    list.push_back(last);
    return list;
}

void expectFields(const decodeVORNString &tokens, const std::vector<std::string> &expected)
{
    // A failed count returns from this helper only, and the calling loop goes on with its next
    // row.
    ASSERT_EQ(tokens.fieldCount, static_cast<int32_t>(expected.size()));
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_EQ(tokens.fields[k], expected[k]) << "field " << k;
    for (int k = tokens.fieldCount; k < decodeVORNString::maxFields; ++k)
        EXPECT_STREQ(tokens.fields[k], "") << "field " << k << " beyond fieldCount";
}

TEST(decodeVORNString, ExampleTableWithTheApostrophe)
{
    // The table caps fields at 32: the empty quoted field is the 32nd after 31 words, while the
    // quotes after 32 words and the words past 32 are dropped.
    const std::string words31Empty = words(31) + " ''";
    const std::string words32 = words(32);
    const std::string words40 = words(40);
    const std::string words32Quotes = words(32) + "''";
    // A blank ends the current field and a run of blanks ends it once; a tab is not a blank. A
    // quote ends the current field and opens one that runs to the next quote or the end, blanks
    // included. Tracing "'x y'z": the opening quote ends an empty field 0, "x y" is field 1, and
    // the closing quote starts "z".
    const std::vector<TokenRow> rows = {
        {"null pointer", nullptr, {}},
        {"empty text", "", {}},
        {"one word", "a", {"a"}},
        {"two words", "a b", {"a", "b"}},
        {"a run of blanks separates once", "a  b", {"a", "b"}},
        {"leading blank leaves field 0 empty", " a", {"", "a"}},
        {"trailing blank adds nothing", "a ", {"a"}},
        {"blanks only", "  ", {""}},
        {"a tab is an ordinary byte", "a\tb", {"a\tb"}},
        {"quoted stretch then word", "'x y' z", {"", "x y", "z"}},
        {"closing quote starts the next field", "'x y'z", {"", "x y", "z"}},
        {"unclosed quote mid-word", "ab'cd", {"ab", "cd"}},
        {"quote inside a word", "a'b c'd", {"a", "b c", "d"}},
        {"blank right after the opening quote", "a' b", {"a", " b"}},
        {"quoted leading blank", "' a'", {"", " a"}},
        {"empty quotes after a word", "a''", {"a", ""}},
        {"empty quotes then word", "'' b", {"", "", "b"}},
        {"empty quotes alone", "''", {"", ""}},
        {"empty quotes between words", "a '' c", {"a", "", "c"}},
        {"a lone quote", "'", {""}},
        {"quote never closed", "'abc", {"", "abc"}},
        {"two quoted stretches back to back", "'a''b'", {"", "a", "b"}},
        {"a text message",
         "0 7 12 'text one' 3 'two' 'three'",
         {"0", "7", "12", "text one", "3", "two", "three"}},
        {"a text message with empty texts", "0 7 12 '' 3 '' ''", {"0", "7", "12", "", "3", "", ""}},
        {"31 words and an empty quoted field", words31Empty.c_str(), plus(wordList(31), "")},
        {"32 words", words32.c_str(), wordList(32)},
        {"40 words keep the first 32", words40.c_str(), wordList(32)},
        {"32 words then quotes without a blank", words32Quotes.c_str(), wordList(32)},
    };
    for (const TokenRow &row : rows) {
        SCOPED_TRACE(row.label);
        // The quote character is an argument; here it is the apostrophe.
        const decodeVORNString tokens(row.input, '\'');
        expectFields(tokens, row.fields);
    }
}

TEST(decodeVORNString, QuoteCharacterIsTheCallersChoice)
{
    struct Row {
        const char *input;
        char quote;
        std::vector<std::string> fields;
    } rows[] = {
        {"a'b c", '"', {"a'b", "c"}},
        {"a\"b c\"d", '"', {"a", "b c", "d"}},
        // The quote test comes before the blank test.
        {"a b", ' ', {"a", "b"}},
        {"a  b c", ' ', {"a", "", "b", "c"}},
        // A NUL quote never matches inside a C string.
        {"a 'b c'", '\0', {"a", "'b", "c'"}},
        {"x\xff"
         "y z\xff",
         '\xff',
         {"x", "y z"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.input);
        const decodeVORNString tokens(row.input, row.quote);
        expectFields(tokens, row.fields);
    }
}

TEST(decodeVORNString, FieldsLiveInAPrivateCopy)
{
    std::string text = "0 7 12 'text one' 3";
    const std::string original = text;
    // The text is overwritten and then freed before the fields are read, so the fields cannot
    // point into it.
    const decodeVORNString tokens(text.c_str(), '\'');
    EXPECT_EQ(text, original);
    // The caller's text may change or go away at once.
    text.assign(text.size(), '#');
    text = std::string();
    expectFields(tokens, {"0", "7", "12", "text one", "3"});
}

// Arbitrary bytes and any quote character: the fields stay inside the copy
// (ASan watches the copy's bounds), come out of the input's bytes, and the
// entries beyond fieldCount read empty.
TEST(decodeVORNString, RandomTextsStayInBounds)
{
    // A fixed seed makes each failing round reproducible by its number.
    std::mt19937 random(20261212);
    // Ordinary bytes start at 1, so a NUL can enter the text only as a quote of 0.
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::uniform_int_distribution<int> length(0, 120);
    std::bernoulli_distribution likelySeparator(0.3);
    for (int round = 0; round < 20000; ++round) {
        const char quote = static_cast<char>(anyByte(random));
        std::string text(static_cast<size_t>(length(random)), '\0');
        for (char &c : text)
            c = likelySeparator(random) ? (random() & 1 ? ' ' : quote)
                                        : static_cast<char>(byte(random));
        text = text.c_str(); // a quote of 0 may have cut it short
        const std::string original = text;

        const decodeVORNString tokens(text.c_str(), quote);
        SCOPED_TRACE(testing::Message() << "round " << round << " quote " << int(quote));
        ASSERT_EQ(text, original);
        // A non-empty text yields at least one field and an empty one none, as in the table.
        ASSERT_GE(tokens.fieldCount, text.empty() ? 0 : 1);
        ASSERT_LE(tokens.fieldCount, decodeVORNString::maxFields);
        size_t total = 0;
        for (int k = 0; k < tokens.fieldCount; ++k) {
            const std::string field = tokens.fields[k];
            total += field.size();
            // Each field must be a piece of the input, and their lengths together cannot exceed
            // it.
            ASSERT_NE(original.find(field), std::string::npos) << "field " << k;
            if (quote != '\0') {
                // A nonzero quote is always consumed as a separator, so it never appears inside a
                // field.
                ASSERT_EQ(field.find(quote), std::string::npos) << "field " << k;
            }
        }
        ASSERT_LE(total, original.size());
        for (int k = tokens.fieldCount; k < decodeVORNString::maxFields; ++k)
            ASSERT_STREQ(tokens.fields[k], "");
    }
}

} // namespace
