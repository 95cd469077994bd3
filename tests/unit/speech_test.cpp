// speech_test.cpp - English to phoneme codes for known words (worked out from the rules and the
// word list by hand), the bounded conversion, and the synthesiser's refusal of what is no code.
#include "audio/Speech.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Convert(const std::string &text, int size = SPEECH_TEXT_SIZE) {
    std::vector<unsigned char> out(size);
    std::string in = text + "[";
    if (!TextToPhonemes((const unsigned char *)in.c_str(), out.data(), size)) return "(failed)";
    std::string s;
    for (unsigned char c : out) {
        if (c == 155) return s;
        s += (char)c;
    }
    return "(no end byte)";
}

TEST(Speech, KnownWordsToPhonemes) {
    const struct {
        const char *text, *codes;
    } cases[] = {
        {"HELLO", "H@LOH"},          // the word list
        {"THE CAT", "DH@ KAT"},      // hard C, short A
        {"MAKE", "MAYK"},            // a silent final E lengthens the vowel before it
        {"TIME", "TIEM"},
        {"PHONE", "FOHN"},           // PH
        {"NIGHT", "NIET"},           // IGH
        {"SHIP", "SHIP"},
        {"THINK", "THINGK"},         // N before K
        {"BOOK", "BUUK"},
        {"MOON", "MOON"},
        {"RAIN", "RAYN"},
        {"BOAT", "BOHT"},
        {"CITY", "SITEE"},           // soft C, a final Y after a vowel
        {"MY", "MIE"},               // a final Y alone
        {"QUICK", "KWIK"},
        {"STREET", "STREET"},
        {"AHEAD", "A-HEED"},         // "-" where A and H would read as AH
        {"KNOW", "NOH"},             // silent K
        {"NATION", "NAYSH@N"},
        {"7", "SEVEN"},              // numbers read as words
        {"42", "FAWRTEE TOO"},
        {"3.5", "THREE POINT FIEV"},
        {"100", "WUHN HUHNDR@D"},
        {"123456", "WUHN TOO THREE FAWR FIEV SIKS"}, // long numbers digit by digit
        {"HI, THERE.", "HI,DHER."},  // punctuation pauses
        {"WHY?", "WIE?"},
        {"DON'T", "DAHNT"},
    };
    for (const auto &c : cases) EXPECT_EQ(Convert(c.text), c.codes) << c.text;
}

TEST(Speech, ConversionStaysInItsBuffer) {
    // a 255-digit number is read digit by digit: far more codes than letters
    std::string digits(255, '7');
    EXPECT_EQ(Convert(digits), "(failed)");
    // just fitting, and one byte short (the codes and the end byte)
    std::string codes = Convert("HELLO WORLD");
    ASSERT_EQ(codes, "H@LOH WERLD");
    EXPECT_EQ(Convert("HELLO WORLD", (int)codes.size() + 1), codes);
    EXPECT_EQ(Convert("HELLO WORLD", (int)codes.size()), "(failed)");
    // no "[" at the end is no text to convert
    unsigned char out[64];
    EXPECT_EQ(TextToPhonemes((const unsigned char *)"HELLO", out, sizeof out), 0);
}

TEST(Speech, RendersCodesAndRefusesOthers) {
    static uint8_t work[SPEECH_WORK_SIZE];
    static uint8_t out[SPEECH_BUFFER_SIZE];
    SpeechTables(work);
    buffer = out;
    speed = 72, pitch = 64, mouth = 128, throat = 128;
    const struct {
        const char *codes;
        bool sounds;
    } cases[] = {
        {"H@LOH WERLD", true}, {"A-HEED", true}, {"AH1", true},  {"S", true},
        {"Q", false},          {"", false},      {"1AH", false}, {"AHX", false},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(SetInput(c.codes));
        SAMMain();
        EXPECT_EQ(GetBufferLength() > 0, c.sounds) << c.codes;
        EXPECT_EQ(GetBufferLength() % 50, 0);
    }
    // too long for the synthesiser's input
    std::string lots(SPEECH_INPUT_SIZE, 'A');
    EXPECT_FALSE(SetInput(lots.c_str()));
    // the buffer holds 8 seconds and no more: a long slow text stops at its end
    std::string slow;
    for (int i = 0; i < 60; i++) slow += "AH1 ";
    ASSERT_TRUE(SetInput(slow.c_str()));
    speed = 10;
    SAMMain();
    EXPECT_EQ(GetBufferLength(), SPEECH_BUFFER_SIZE * 50);
    speed = 72;
}

} // namespace
