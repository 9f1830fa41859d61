// Key files and sealed card lines.
#include "card_seal.h"

#include <gtest/gtest.h>

namespace {

using namespace souk::card_seal;

// Each test here needs the sealing library ready. A failed assertion in SetUp makes gtest skip the
// test body, so no key is made before that.
class CardSeal : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ready()); }
};

TEST_F(CardSeal, KeyFilesReadBackAndNothingElsePassesForAKey) {
    const KeyPair pair = new_key_pair();
    const std::string text = key_text(pair.public_key);
    // The text is 44 characters and a line feed, which is why substr(0, 44) below is the key
    // without its line end.
    EXPECT_EQ(text.size(), 45u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(key_of(text), pair.public_key);
    EXPECT_EQ(key_of(text.substr(0, 44) + "\r\n"), pair.public_key);
    EXPECT_EQ(key_of(text.substr(0, 44)), pair.public_key);
    EXPECT_EQ(public_of(pair.secret_key), pair.public_key);
    // One line end, LF or CRLF, or none at all is accepted. A blank before or after the key, a
    // second line feed, a missing character or four extra ones are refused.
    for (const std::string& bad : {std::string(), std::string("not a key\n"), std::string("AAAAAAAAAAAAAAAAAAAAAA==\n"),
                                   text.substr(0, 43) + "\n", " " + text, text.substr(0, 44) + " \n",
                                   text.substr(0, 44) + "\n\n", text.substr(0, 44) + "AAAA\n"}) {
        EXPECT_FALSE(key_of(bad)) << bad;
    }
}

TEST_F(CardSeal, ALineOpensWithItsPairAlone) {
    const KeyPair pair = new_key_pair();
    const std::string number = "4111 1111 1111 1111\x9b";  // the caller's bytes as typed, CP437
    const std::string line = sealed_line(number, pair.public_key);
    ASSERT_TRUE(is_sealed(line));
    EXPECT_EQ(line.find(number.substr(0, 4)), std::string::npos);
    EXPECT_NE(sealed_line(number, pair.public_key), line) << "each seal is new";
    EXPECT_EQ(unsealed(line, pair), number);

    const KeyPair other = new_key_pair();
    EXPECT_FALSE(unsealed(line, other));
    std::string changed = line;
    // The replacement always differs from what was there, so the line is surely changed whatever
    // the seal happened to produce.
    changed[20] = changed[20] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(unsealed(changed, pair));
    EXPECT_FALSE(unsealed(line.substr(0, line.size() - 4), pair));
    EXPECT_FALSE(unsealed("SEALED:", pair));
    EXPECT_FALSE(unsealed(number, pair)) << "a clear line is not sealed";
}

}  // namespace
