// The updater panel's layout, progress and buttons, drawn without a display.

#include "tests/updater/GuiTestSupport.h"
#include "updater/UpdaterPanel.h"

#include <gtest/gtest.h>

#include <string>

using Korvane::Test::Argb;
using Korvane::Test::Bounds;
using Korvane::Test::Canvas;
using Korvane::Test::Child;
using Korvane::Test::Count;
using Korvane::Updater::UpdaterPanel;

namespace
{
// Every test gets a fresh panel whose two actions do nothing but count their calls, so a test can
// tell which action ran and how often.
class UpdaterPanelTest : public Korvane::Test::GuiTest
{
protected:
    // Scale 1.0 makes one image pixel equal one panel coordinate, so the bounds of a child can
    // index the snapshot directly.
    juce::Image Snapshot() { return panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f); }

    // The bar takes the bound value over on its own timer: run the message
    // loop until the snapshot shows the bar's ends as expected.
    juce::Image ShowProgress(double value, int filledWidth, bool text)
    {
        // The panel must have its size before this point, because the expected pixels are derived
        // from the bar's current bounds.
        panel.progress = value;
        const juce::Rectangle<int> bar = Child<juce::ProgressBar>(panel)->getBounds();
        // Samples one row below the bar's top edge. For a bar at x 25 that is filled 225 wide,
        // columns 25 and 249 must be blue and column 250 grey.
        const auto settled = [&](const juce::Image& image) {
            const bool start = filledWidth == 0 || Argb(image, bar.getX(), bar.getY() + 1) == 0xff00bcfa;
            const bool end = filledWidth == 0 || Argb(image, bar.getX() + filledWidth - 1, bar.getY() + 1) == 0xff00bcfa;
            // In a full bar the column after the filled part lies outside the bar, so there is
            // nothing to compare.
            const bool rest = filledWidth == bar.getWidth() ||
                              Argb(image, bar.getX() + filledWidth, bar.getY() + 1) == 0xffeeeeee;
            // Where no text is expected, a single pixel of another colour means the bar is still
            // changing, and the loop goes on.
            const bool plain = text || Count(image, bar, [](juce::Colour p) {
                                           return p.getARGB() != 0xff00bcfa && p.getARGB() != 0xffeeeeee;
                                       }) == 0;
            return start && end && rest && plain;
        };
        juce::Image image = Snapshot();
        // Gives up after 1500 slices of 20 ms, about 30 seconds. The last picture is returned even
        // then, and the caller's own expectations report the mismatch.
        for (int slice = 0; slice < 1500 && !settled(image); ++slice)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
            image = Snapshot();
        }
        return image;
    }

    int launches = 0;
    int quits = 0;
    // Declared after the counters, so they outlive the panel whose callbacks write to them.
    UpdaterPanel panel{"main", [this] { ++launches; }, [this] { ++quits; }};
};

// One panel size with the bounds expected for each child, in panel coordinates.
struct LayoutCase
{
    int width, height;
    juce::Rectangle<int> label, bar, launch, quit;
};

// GoogleTest finds this overload by argument-dependent lookup and shows "500x120" in its messages
// instead of raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* out)
{
    *out << c.width << "x" << c.height;
}

class PanelLayout : public UpdaterPanelTest, public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P(PanelLayout, ChildrenAndPixels)
{
    const LayoutCase& c = GetParam();
    panel.setBounds(0, 0, c.width, c.height);
    auto* label = Child<juce::Label>(panel, "message");
    auto* bar = Child<juce::ProgressBar>(panel);
    auto* launch = Child<juce::TextButton>(panel, "Launch Installer");
    auto* quit = Child<juce::TextButton>(panel, "Quit");
    // Fatal, since the pointers are dereferenced from here on.
    ASSERT_TRUE(label && bar && launch && quit);

    EXPECT_EQ(label->getBounds(), c.label);
    EXPECT_EQ(bar->getBounds(), c.bar);
    EXPECT_EQ(launch->getBounds(), c.launch);
    EXPECT_EQ(quit->getBounds(), c.quit);
    EXPECT_EQ(label->getFont().getHeight(), 20.0f);
    EXPECT_FALSE(label->getFont().isBold());
    EXPECT_EQ(label->getJustificationType(), juce::Justification::centred);

    // On screen: the grey bar exactly where it belongs, nothing around it,
    // the buttons hidden.
    const juce::Image image = ShowProgress(-1.0, 0, false);
    // Anything drawn by the empty label or a hidden button would stretch this rectangle beyond the
    // bar.
    const auto painted = Bounds(image, image.getBounds(), [](juce::Colour p) { return p.getAlpha() != 0; });
    ASSERT_TRUE(painted.has_value());
    EXPECT_EQ(*painted, c.bar);
    // The count must equal the full area: 450 * 40 = 18000 pixels in the taller panel, 450 * 30 =
    // 13500 in the shorter one.
    EXPECT_EQ(Count(image, c.bar, [](juce::Colour p) { return p.getARGB() == 0xffeeeeee; }), c.bar.getWidth() * c.bar.getHeight());
}

// The label takes the upper half at both heights. The shorter panel has a bar 30 high instead of
// 40, level with the buttons, while at height 120 the buttons start 10 below the bar's top.
INSTANTIATE_TEST_SUITE_P(Sizes, PanelLayout,
                         ::testing::Values(LayoutCase{500, 120, {0, 0, 500, 60}, {25, 55, 450, 40}, {70, 65, 110, 30},
                                                      {320, 65, 110, 30}},
                                           LayoutCase{500, 60, {0, 0, 500, 30}, {25, 5, 450, 30}, {70, 5, 110, 30},
                                                      {320, 5, 110, 30}}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                             // The name becomes part of the test's name, where GoogleTest accepts
                             // only letters, digits and underscores.
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// A bound value with the filled width it must give in the 450 pixel bar, and whether text is drawn
// over it.
struct ProgressCase
{
    std::string name;
    double value;
    int filledWidth;
    bool text;
};

void PrintTo(const ProgressCase& c, std::ostream* out)
{
    *out << c.name;
}

class PanelProgress : public UpdaterPanelTest, public ::testing::WithParamInterface<ProgressCase>
{
};

TEST_P(PanelProgress, BarFollowsTheBoundValue)
{
    const ProgressCase& c = GetParam();
    panel.setBounds(0, 0, 500, 120);
    const juce::Image image = ShowProgress(c.value, c.filledWidth, c.text);
    const juce::Rectangle<int> bar(25, 55, 450, 40);

    const auto blue = [](juce::Colour p) { return p.getARGB() == 0xff00bcfa; };
    const auto grey = [](juce::Colour p) { return p.getARGB() == 0xffeeeeee; };
    const auto black = [](juce::Colour p) { return p.getARGB() == 0xff000000; };
    const auto white = [](juce::Colour p) { return p.getARGB() == 0xffffffff; };
    // The two rectangles split the bar without overlap: for a width of 225 they cover columns 25
    // to 249 and 250 to 474.
    const juce::Rectangle<int> filled = bar.withWidth(c.filledWidth);
    const juce::Rectangle<int> empty = bar.withTrimmedLeft(c.filledWidth);

    // The first and the last column hold no text.
    EXPECT_EQ(Count(image, filled.withWidth(1), blue), c.filledWidth > 0 ? 40 : 0);
    // Column 474 is the bar's last, 25 + 450 - 1. With a full bar the empty part has no width, but
    // withWidth(1) still selects that column, which must then hold no grey.
    EXPECT_EQ(Count(image, empty.withX(474).withWidth(1), grey), c.filledWidth < 450 ? 40 : 0);
    // The text straddles the edge of the filled part and is black on blue but white on grey. The
    // loose lower limit of 10 pixels leaves room for differences in font and smoothing.
    if (c.text)
    {
        EXPECT_GT(Count(image, filled, black), 10);
        EXPECT_EQ(Count(image, filled, white), 0);
        EXPECT_GT(Count(image, empty, white), 10);
        EXPECT_EQ(Count(image, empty, black), 0);
    }
    else
    {
        EXPECT_EQ(Count(image, filled, blue), filled.getWidth() * 40);
        EXPECT_EQ(Count(image, empty, grey), empty.getWidth() * 40);
    }
}

// A value above one fills the bar just as one would, and a negative value leaves it grey; neither
// shows text.
INSTANTIATE_TEST_SUITE_P(Values, PanelProgress,
                         ::testing::Values(ProgressCase{"Half", 0.5, 225, true}, ProgressCase{"AboveOne", 1.5, 450, false},
                                           ProgressCase{"Negative", -1.0, 0, false}),
                         [](const ::testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

TEST_F(UpdaterPanelTest, ButtonsReplaceTheBarAndCallTheirActions)
{
    panel.setBounds(0, 0, 500, 120);
    panel.setMessage("Install failed.");
    EXPECT_EQ(panel.getMessage(), "Install failed.");
    EXPECT_FALSE(panel.buttonsShown());

    panel.showButtons();
    EXPECT_TRUE(panel.buttonsShown());
    const juce::Image image = Snapshot();
    // Dark buttons with white text; no trace of the bar.
    for (const juce::Rectangle<int> button : {juce::Rectangle<int>(70, 65, 110, 30), juce::Rectangle<int>(320, 65, 110, 30)})
    {
        // getRight() and getBottom() lie one past the button, so minus 4 is as far inside as plus
        // 3 at the opposite corner. Both points avoid the centred text.
        EXPECT_EQ(Argb(image, button.getX() + 3, button.getY() + 3), 0xff47464d);
        EXPECT_EQ(Argb(image, button.getRight() - 4, button.getBottom() - 4), 0xff47464d);
        EXPECT_GT(Count(image, button, [](juce::Colour p) { return p.getARGB() == 0xffffffff; }), 10);
    }
    // These rows, y 55 to 59, belong to the bar but lie above the buttons, which start at y 65.
    EXPECT_EQ(Count(image, {25, 55, 450, 5}, [](juce::Colour p) { return p.getARGB() == 0xffeeeeee; }), 0);

    auto* launch = Child<juce::TextButton>(panel, "Launch Installer");
    auto* quit = Child<juce::TextButton>(panel, "Quit");
    ASSERT_TRUE(launch && quit);
    // Calling the listener method directly runs the action at once, without a message loop.
    panel.buttonClicked(launch);
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(quits, 0);
    panel.buttonClicked(quit);
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(quits, 1);

    // A pressed button is drawn lighter.
    quit->setState(juce::Button::buttonDown);
    const juce::Image pressed = Snapshot();
    // The same point 3 pixels inside each button: only the pressed one may change colour.
    EXPECT_EQ(Argb(pressed, 323, 68), 0xff7b7a7f);
    EXPECT_EQ(Argb(pressed, 73, 68), 0xff47464d);
}

// There is no expectation on the clicks themselves; the test passes when both calls return without
// a crash or an exception.
TEST_F(UpdaterPanelTest, PanelWithoutActionsIgnoresClicks)
{
    UpdaterPanel bare("main", nullptr, nullptr);
    auto* launch = Child<juce::TextButton>(bare, "Launch Installer");
    ASSERT_NE(launch, nullptr);
    bare.buttonClicked(launch);
    bare.buttonClicked(Child<juce::TextButton>(bare, "Quit"));
}
}
