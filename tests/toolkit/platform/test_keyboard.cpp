#include "platform/keyboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/clock.h"

namespace kestrel::platform {
namespace {

// A keyboard reading a pipe, on a clock the test moves.
class PipeKeyboard : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(fds), 0);
        set_clock(&manual);
        keyboard = std::make_unique<TtyKeyboard>(fds[0]);
    }
    void TearDown() override {
        set_clock(nullptr);
        keyboard.reset();
        close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
    void type(const std::string& bytes) { ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    int fds[2] = {-1, -1};
    ManualClock manual;
    std::unique_ptr<TtyKeyboard> keyboard;
    std::string key;
};

TEST_F(PipeKeyboard, OneKeyPerReadInOrder) {
    type("a\x1b[Ab");
    ASSERT_TRUE(keyboard->read_key(key));
    EXPECT_EQ(key, "a");
    ASSERT_TRUE(keyboard->read_key(key));
    EXPECT_EQ(key, extended_key(scan::Up));
    ASSERT_TRUE(keyboard->read_key(key));
    EXPECT_EQ(key, "b");
    EXPECT_FALSE(keyboard->read_key(key));
}

// Between lines of output the keyboard hands out keys it already read
// without asking the terminal again.
TEST_F(PipeKeyboard, HeldKeysComeWithoutAnotherRead) {
    type("ab");
    EXPECT_FALSE(keyboard->read_held_key(key)) << "nothing read yet";
    ASSERT_TRUE(keyboard->read_key(key));
    EXPECT_EQ(key, "a");
    type("c");
    ASSERT_TRUE(keyboard->read_held_key(key));
    EXPECT_EQ(key, "b");
    EXPECT_FALSE(keyboard->read_held_key(key)) << "c is still in the terminal";
    ASSERT_TRUE(keyboard->read_key(key));
    EXPECT_EQ(key, "c");
}

// After a wait that saw the terminal quiet, one look is left out: the key
// typed since comes at the look after it, and a lone Esc still times out.
TEST_F(PipeKeyboard, AQuietWaitSparesOneLook) {
    type("\x1b");
    EXPECT_FALSE(keyboard->read_key(key));
    type("q");
    manual.advance(KeyDecoder::EscapeDelay * 2);
    keyboard->mark_quiet();
    ASSERT_TRUE(keyboard->read_key(key));
    EXPECT_EQ(key, "\x1b");
    keyboard->mark_quiet();
    EXPECT_FALSE(keyboard->read_key(key)) << "q is still in the terminal";
    ASSERT_TRUE(keyboard->read_key(key));
    EXPECT_EQ(key, "q");
}

TEST_F(PipeKeyboard, LoneEscComesOnceTheClockPassesTheDeadline) {
    type("\x1b");
    EXPECT_FALSE(keyboard->read_key(key));
    EXPECT_DOUBLE_EQ(keyboard->deadline(), manual.now() + KeyDecoder::EscapeDelay);
    manual.advance(KeyDecoder::EscapeDelay / 2);
    EXPECT_FALSE(keyboard->read_key(key));
    manual.advance(KeyDecoder::EscapeDelay);
    ASSERT_TRUE(keyboard->read_key(key));
    EXPECT_EQ(key, "\x1b");
}

TEST_F(PipeKeyboard, EndOfInputLeavesNothingToWaitOn) {
    type("z");
    close(fds[1]);
    fds[1] = -1;
    ASSERT_TRUE(keyboard->read_key(key));
    EXPECT_EQ(key, "z");
    EXPECT_FALSE(keyboard->read_key(key));
    EXPECT_EQ(keyboard->fd(), -1);
    EXPECT_FALSE(keyboard->read_key(key));
}

TEST(QueueKeyboard, HandsBackWhatWasPushed) {
    QueueKeyboard keyboard;
    keyboard.push("x");
    keyboard.push(extended_key(scan::F1));
    std::string key;
    ASSERT_TRUE(keyboard.read_key(key));
    EXPECT_EQ(key, "x");
    ASSERT_TRUE(keyboard.read_key(key));
    EXPECT_EQ(key, extended_key(scan::F1));
    EXPECT_TRUE(keyboard.empty());
    EXPECT_FALSE(keyboard.read_key(key));
}

}  // namespace
}  // namespace kestrel::platform
