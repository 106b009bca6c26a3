/*
 * Checks the navigation question channel. Questions encoded back to back and fed one byte at a
 * time come off the buffer whole and in order. Broken headers raise the bad flag. An answer
 * carries its question's number and a verdict byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webview/gtk/navigation_question.hpp"

namespace lumacrest::webview::navigation_question {
namespace {

TEST(NavigationQuestion, QuestionsComeOffTheStreamWholeAndInOrder) {
    const Question first{7, kind_request, "http://127.0.0.1:4100/app?x=%00"};
    // Four distinct bytes in the number make any byte-order slip show in the round trip.
    const Question second{0x01020304u, kind_empty, "about:blank"};
    const std::string stream = encode_question(first) + encode_question(second);
    // Fed one byte at a time, each question comes off the front exactly when it is complete.
    std::string buffer;
    std::vector<Question> taken;
    for (char byte : stream) {
        buffer.push_back(byte);
        // Starts true, so the check below proves take_question clears it when nothing is wrong.
        bool bad = true;
        while (auto question = take_question(buffer, bad)) taken.push_back(*question);
        EXPECT_FALSE(bad);
    }
    ASSERT_EQ(taken.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Question& expected = i == 0 ? first : second;
        EXPECT_EQ(taken[i].number, expected.number);
        EXPECT_EQ(taken[i].kind, expected.kind);
        EXPECT_EQ(taken[i].address, expected.address);
    }
    EXPECT_TRUE(buffer.empty());
}

TEST(NavigationQuestion, WhatNoExtensionSendsDropsTheChannel) {
    std::string unknown_kind = encode_question({1, kind_request, "x"});
    // Byte 8 gets 'Z', which take_question must refuse.
    unknown_kind[8] = 'Z';
    std::string too_short("\0\0\0\x03" "abc", 7);
    std::string too_long = encode_question({1, kind_request, std::string(max_address_bytes + 1, 'a')});
    // The oversized question is cut to its first four bytes, so the refusal has to come from those
    // alone, before any address bytes arrive.
    for (std::string buffer : {unknown_kind, too_short, too_long.substr(0, 4)}) {
        SCOPED_TRACE(buffer.size());
        bool bad = false;
        (void)take_question(buffer, bad);
        EXPECT_TRUE(bad);
    }
}

TEST(NavigationQuestion, AnAnswerNamesItsQuestion) {
    const std::string allowed = encode_answer(0x01020304u, true);
    ASSERT_EQ(allowed.size(), answer_bytes);
    EXPECT_EQ(get_be(allowed, 0, 4), 0x01020304u);
    EXPECT_EQ(allowed[4], answer_allow);
    EXPECT_EQ(encode_answer(5, false)[4], answer_refuse);
}

}  // namespace
}  // namespace lumacrest::webview::navigation_question
