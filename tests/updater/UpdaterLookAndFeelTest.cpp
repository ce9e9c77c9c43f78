// Drawing of the updater's look, checked pixel by pixel without a display.

#include "tests/updater/GuiTestSupport.h"
#include "updater/UpdaterCloseButton.h"
#include "updater/UpdaterLookAndFeel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using Korvane::Test::Argb;
using Korvane::Test::Bounds;
using Korvane::Test::Canvas;
using Korvane::Test::Count;
using Korvane::Updater::UpdaterCloseButton;

namespace
{
class UpdaterLookAndFeelTest : public Korvane::Test::GuiTest
{
};

// ---------------------------------------------------------------------------
// Text buttons: flat fill, lighter under the mouse and when pressed, square
// corners where a neighbour is connected.

struct ButtonCase
{
    std::string name;
    bool over;
    bool down;
    int connectedEdges;
    juce::uint32 fill;
    bool roundTopLeft, roundTopRight, roundBottomLeft, roundBottomRight;
};

void PrintTo(const ButtonCase& c, std::ostream* out)
{
    *out << c.name;
}

class TextButtonBackground : public UpdaterLookAndFeelTest, public ::testing::WithParamInterface<ButtonCase>
{
};

TEST_P(TextButtonBackground, FillAndCorners)
{
    const ButtonCase& c = GetParam();
    juce::TextButton button("Quit");
    button.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff47464d));
    button.setConnectedEdges(c.connectedEdges);
    button.setBounds(0, 0, 110, 30);

    juce::Image image = Canvas(110, 30);
    {
        juce::Graphics g(image);
        look.drawButtonBackground(g, button, button.findColour(juce::TextButton::buttonColourId), c.over, c.down);
    }

    EXPECT_EQ(Argb(image, 55, 3), c.fill);
    EXPECT_EQ(Argb(image, 3, 15), c.fill);

    // A curved corner (radius 4 from the half pixel) leaves pixel (1, 1) and
    // its mirrors partly uncovered; a square one covers them fully.
    const auto cornerAlpha = [&](int x, int y) { return image.getPixelAt(x, y).getAlpha(); };
    EXPECT_EQ(cornerAlpha(1, 1) < 255, c.roundTopLeft);
    EXPECT_EQ(cornerAlpha(108, 1) < 255, c.roundTopRight);
    EXPECT_EQ(cornerAlpha(1, 28) < 255, c.roundBottomLeft);
    EXPECT_EQ(cornerAlpha(108, 28) < 255, c.roundBottomRight);
    // No outline: the edge pixels carry the fill colour itself.
    EXPECT_EQ(image.getPixelAt(55, 1).withAlpha(1.0f).getARGB(), c.fill);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextButtonBackground,
    ::testing::Values(
        ButtonCase{"Normal", false, false, 0, 0xff47464d, true, true, true, true},
        ButtonCase{"UnderTheMouse", true, false, 0, 0xff7b7a7f, true, true, true, true},
        ButtonCase{"Pressed", false, true, 0, 0xff7b7a7f, true, true, true, true},
        ButtonCase{"ConnectedLeft", false, false, juce::Button::ConnectedOnLeft, 0xff47464d, false, true, false, true},
        ButtonCase{"ConnectedRight", false, false, juce::Button::ConnectedOnRight, 0xff47464d, true, false, true, false},
        ButtonCase{"ConnectedTop", false, false, juce::Button::ConnectedOnTop, 0xff47464d, false, false, true, true},
        ButtonCase{"ConnectedBottom", true, true, juce::Button::ConnectedOnBottom, 0xff7b7a7f, true, true, false,
                   false}),
    [](const ::testing::TestParamInfo<ButtonCase>& info) { return info.param.name; });

TEST_F(UpdaterLookAndFeelTest, ButtonOfOnePixelDrawsNothing)
{
    juce::TextButton button("x");
    button.setBounds(0, 0, 1, 30);
    juce::Image image = Canvas(4, 30);
    {
        juce::Graphics g(image);
        look.drawButtonBackground(g, button, juce::Colour(0xff47464d), false, false);
    }
    EXPECT_EQ(Count(image, image.getBounds(), [](juce::Colour c) { return c.getAlpha() != 0; }), 0);
}

// ---------------------------------------------------------------------------
// The close button: a cross, black, grey under the mouse, smaller when pressed.

struct CrossCase
{
    std::string name;
    bool over;
    bool down;
    juce::uint32 colour;
};

void PrintTo(const CrossCase& c, std::ostream* out)
{
    *out << c.name;
}

class CloseCross : public UpdaterLookAndFeelTest, public ::testing::WithParamInterface<CrossCase>
{
};

juce::Rectangle<int> CrossExtent(UpdaterCloseButton& button, bool over, bool down, juce::Image& image)
{
    image = Canvas(40, 40);
    juce::Graphics g(image);
    button.paintButton(g, over, down);
    return Bounds(image, image.getBounds(), [](juce::Colour c) { return c.getAlpha() > 128; }).value_or(juce::Rectangle<int>());
}

TEST_P(CloseCross, ColourAndSize)
{
    const CrossCase& c = GetParam();
    std::unique_ptr<juce::Button> made(look.createDocumentWindowButton(juce::DocumentWindow::closeButton));
    auto* close = dynamic_cast<UpdaterCloseButton*>(made.get());
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->getName(), "close");
    close->setBounds(0, 0, 40, 40);

    juce::Image image;
    const juce::Rectangle<int> extent = CrossExtent(*close, c.over, c.down, image);
    // The middle of the cross, where its two strokes meet.
    EXPECT_EQ(Argb(image, 20, 20), c.colour);
    // Both diagonals, nothing in the middle of the edges.
    EXPECT_GT(image.getPixelAt(extent.getX() + 1, extent.getY() + 1).getAlpha(), 128);
    EXPECT_GT(image.getPixelAt(extent.getRight() - 2, extent.getY() + 1).getAlpha(), 128);
    EXPECT_EQ(image.getPixelAt(20, extent.getY() + 1).getAlpha(), 0);

    // Centred in the button; the scale fits r * 0.715 (r * 0.66 pressed) of 20.
    const float expected = 20.0f * (c.down ? 0.66f : 0.715f);
    EXPECT_NEAR(extent.getCentreX(), 20, 1);
    EXPECT_NEAR(extent.getCentreY(), 20, 1);
    EXPECT_NEAR(extent.getWidth(), expected, 2.0f);
    EXPECT_NEAR(extent.getHeight(), expected, 2.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseCross,
                         ::testing::Values(CrossCase{"Normal", false, false, 0xff000000},
                                           CrossCase{"UnderTheMouse", true, false, 0xff5f5f5f},
                                           CrossCase{"Pressed", false, true, 0xff000000},
                                           CrossCase{"PressedUnderTheMouse", true, true, 0xff5f5f5f}),
                         [](const ::testing::TestParamInfo<CrossCase>& info) { return info.param.name; });

TEST_F(UpdaterLookAndFeelTest, PressedCrossIsSmaller)
{
    std::unique_ptr<juce::Button> made(look.createDocumentWindowButton(juce::DocumentWindow::closeButton));
    auto& close = dynamic_cast<UpdaterCloseButton&>(*made);
    close.setBounds(0, 0, 40, 40);
    juce::Image image;
    const juce::Rectangle<int> normal = CrossExtent(close, false, false, image);
    const juce::Rectangle<int> pressed = CrossExtent(close, false, true, image);
    EXPECT_TRUE(normal.contains(pressed));
    EXPECT_LT(pressed.getWidth(), normal.getWidth());
}

TEST_F(UpdaterLookAndFeelTest, WindowWithAllButtonsGetsToolkitButtonsAndTheCross)
{
    juce::DocumentWindow window("w", juce::Colours::white, juce::DocumentWindow::allButtons, false);
    EXPECT_NE(dynamic_cast<UpdaterCloseButton*>(window.getCloseButton()), nullptr);
    ASSERT_NE(window.getMinimiseButton(), nullptr);
    ASSERT_NE(window.getMaximiseButton(), nullptr);
    EXPECT_EQ(dynamic_cast<UpdaterCloseButton*>(window.getMinimiseButton()), nullptr);
    EXPECT_EQ(dynamic_cast<UpdaterCloseButton*>(window.getMaximiseButton()), nullptr);
}

// ---------------------------------------------------------------------------
// Progress bar: filled part blue with black text, empty part grey with white text.

struct BarCase
{
    std::string name;
    double value;
    int filledWidth; // of 450
    bool text;
};

void PrintTo(const BarCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProgressBarDrawing : public UpdaterLookAndFeelTest, public ::testing::WithParamInterface<BarCase>
{
};

TEST_P(ProgressBarDrawing, FilledPartAndText)
{
    const BarCase& c = GetParam();
    double value = c.value;
    juce::ProgressBar bar(value);
    bar.setBounds(0, 0, 450, 40);
    juce::Image image = Canvas(450, 40);
    {
        juce::Graphics g(image);
        look.drawProgressBar(g, bar, 450, 40, c.value, c.text ? "50%" : "");
    }

    const juce::uint32 blue = 0xff00bcfa;
    const juce::uint32 grey = 0xffeeeeee;
    // The outermost columns carry no text.
    for (int y = 0; y < 40; ++y)
    {
        if (c.filledWidth > 0)
        {
            ASSERT_EQ(Argb(image, 0, y), blue) << "y " << y;
        }
        if (c.filledWidth < 450)
        {
            ASSERT_EQ(Argb(image, 449, y), grey) << "y " << y;
        }
    }
    if (c.filledWidth > 0 && c.filledWidth < 450)
    {
        EXPECT_EQ(Argb(image, c.filledWidth - 1, 2), blue);
        EXPECT_EQ(Argb(image, c.filledWidth, 2), grey);
    }

    const juce::Rectangle<int> filled(0, 0, c.filledWidth, 40);
    const juce::Rectangle<int> empty(c.filledWidth, 0, 450 - c.filledWidth, 40);
    const auto isBlue = [&](juce::Colour p) { return p.getARGB() == blue; };
    const auto isGrey = [&](juce::Colour p) { return p.getARGB() == grey; };
    if (!c.text)
    {
        EXPECT_EQ(Count(image, filled, isBlue), filled.getWidth() * 40);
        EXPECT_EQ(Count(image, empty, isGrey), empty.getWidth() * 40);
        return;
    }
    // Over the blue the text is black (blends of blue and black only), over
    // the grey it is white (blends of grey and white only).
    const auto blackOnBlue = [](juce::Colour p) { return p.getRed() == 0 && p.getGreen() < 0xbc; };
    const auto notBlackOnBlue = [](juce::Colour p) {
        return p.getRed() != 0 || p.getGreen() > 0xbc || p.getBlue() > 0xfa;
    };
    const auto whiteOnGrey = [](juce::Colour p) { return p.getRed() > 0xee && p.getGreen() > 0xee; };
    const auto notWhiteOnGrey = [](juce::Colour p) { return p.getRed() < 0xee || p.getGreen() < 0xee; };
    EXPECT_GT(Count(image, filled, blackOnBlue), 20);
    EXPECT_EQ(Count(image, filled, notBlackOnBlue), 0);
    EXPECT_GT(Count(image, empty, whiteOnGrey), 20);
    EXPECT_EQ(Count(image, empty, notWhiteOnGrey), 0);

    // One text, centred on the whole bar.
    const auto ink = [](juce::Colour p) { return p.getARGB() != 0xff00bcfa && p.getARGB() != 0xffeeeeee; };
    const auto text = Bounds(image, image.getBounds(), ink);
    ASSERT_TRUE(text.has_value());
    EXPECT_NEAR(text->getCentreX(), 225, 3);
    EXPECT_NEAR(text->getCentreY(), 20, 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressBarDrawing,
                         ::testing::Values(BarCase{"Half", 0.5, 225, true}, BarCase{"AboveOne", 1.5, 450, false},
                                           BarCase{"Negative", -1.0, 0, false}, BarCase{"Zero", 0.0, 0, false}),
                         [](const ::testing::TestParamInfo<BarCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Title bar: the title centred on the whole window, shortened with an
// ellipsis when the space is short; an icon at x = 25.

class TitleBar : public UpdaterLookAndFeelTest
{
protected:
    TitleBar() : window("Auto Update", juce::Colour(0xfff7f7f7), juce::DocumentWindow::closeButton, false)
    {
        window.setBounds(0, 0, 500, 166);
    }

    juce::Image Draw(int titleSpaceX, int titleSpaceW, const juce::Image* icon)
    {
        juce::Image image = Canvas(500, 46);
        juce::Graphics g(image);
        look.drawDocumentWindowTitleBar(window, g, 500, 46, titleSpaceX, titleSpaceW, icon, true);
        return image;
    }

    static bool Ink(juce::Colour c) { return c.getRed() < 0xc0 && c.getGreen() < 0xc0; }

    juce::DocumentWindow window;
};

TEST_F(TitleBar, ShortTitleCentredOnTheWindowWhateverTheTitleSpace)
{
    // An inactive window: the background contrasted by 0.02.
    const juce::Image image = Draw(4, 300, nullptr);
    EXPECT_EQ(Argb(image, 2, 2), juce::Colour(0xfff7f7f7).contrasting(0.02f).getARGB());
    const auto text = Bounds(image, image.getBounds(), Ink);
    ASSERT_TRUE(text.has_value());
    EXPECT_NEAR(text->getCentreX(), 250, 4);
    EXPECT_NEAR(text->getCentreY(), 23, 4);
    // Bold at 0.4 of the bar's height: capitals about 13 pixels high.
    EXPECT_GE(text->getHeight(), 11);
    EXPECT_LE(text->getHeight(), 19);
}

TEST_F(TitleBar, LongTitleShortenedWithEllipsisAndStillCentred)
{
    window.setName("An update window title far too long for the little space the title bar leaves it");
    const juce::Image image = Draw(50, 200, nullptr);
    const auto text = Bounds(image, image.getBounds(), Ink);
    ASSERT_TRUE(text.has_value());
    // Drawn in (150, 0, 200, 46).
    EXPECT_GE(text->getX(), 150);
    EXPECT_LE(text->getRight(), 350);
    EXPECT_GT(text->getWidth(), 180);
    EXPECT_NEAR(text->getCentreX(), 250, 10);

    // It ends in three dots: the last letters' columns hold ink only near the
    // baseline, and three separate runs of it.
    const int right = text->getRight();
    const juce::Rectangle<int> tail(right - 14, 0, 14, 46);
    const auto dots = Bounds(image, tail, Ink);
    ASSERT_TRUE(dots.has_value());
    EXPECT_LE(dots->getHeight(), 5);
    EXPECT_GE(dots->getY(), text->getCentreY());
    int runs = 0;
    bool inRun = false;
    for (int x = tail.getX(); x < tail.getRight(); ++x)
    {
        const bool column = Count(image, {x, 0, 1, 46}, Ink) > 0;
        runs += column && !inRun ? 1 : 0;
        inRun = column;
    }
    EXPECT_EQ(runs, 3);
}

TEST_F(TitleBar, IconAtTwentyFiveTextStillCentred)
{
    juce::Image icon(juce::Image::ARGB, 16, 16, true);
    icon.clear(icon.getBounds(), juce::Colours::red);
    const juce::Image image = Draw(4, 400, &icon);

    const auto isRed = [](juce::Colour c) { return c.getRed() > 0xc0 && c.getGreen() < 0x80 && c.getBlue() < 0x80; };
    const auto iconArea = Bounds(image, image.getBounds(), isRed);
    ASSERT_TRUE(iconArea.has_value());
    // Box (25, 14, 22, 18): the square icon 18 high, centred in it.
    EXPECT_EQ(iconArea->getY(), 14);
    EXPECT_EQ(iconArea->getHeight(), 18);
    EXPECT_GE(iconArea->getX(), 25);
    EXPECT_LE(iconArea->getRight(), 25 + 22);
    EXPECT_NEAR(iconArea->getCentreX(), 25 + 11, 1);

    const auto text = Bounds(image, {60, 0, 440, 46}, Ink);
    ASSERT_TRUE(text.has_value());
    EXPECT_NEAR(text->getCentreX(), 250, 4);
}
}
