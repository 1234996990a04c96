// The slider: a press sends the value under the pointer, a drag sends each
// new value (also outside the track), steps snap from the minimum.

#include <gtest/gtest.h>

#include <any>
#include <vector>

#include "gui/node.hpp"
#include "gui/testing.hpp"

using namespace gui;

namespace {

std::vector<float> values(const std::vector<Message>& messages) {
    std::vector<float> out;
    for (auto& m : messages) out.push_back(std::any_cast<float>(m));
    return out;
}

}  // namespace

TEST(GuiSlider, PressDragAndSteps) {
    // A 214-wide slider: the knob's centre travels 200 px from x = 7.
    gui::testing::Headless ui([] {
        return container(slider(0, 100, 40, 1).width(214).on_slide([](float v) { return v; })).padding(Padding(0));
    });
    ui.frame();
    ui.move_to({107, 9});
    EXPECT_EQ(values(ui.press()), std::vector<float>{50});
    EXPECT_EQ(values(ui.move_to({57, 9})), std::vector<float>{25});
    EXPECT_EQ(values(ui.move_to({57.4f, 9})), std::vector<float>{}) << "the same step again sends nothing";
    EXPECT_EQ(values(ui.move_to({500, 300})), std::vector<float>{100}) << "dragging past the end";
    EXPECT_EQ(values(ui.release()), std::vector<float>{});
    EXPECT_EQ(values(ui.move_to({7, 9})), std::vector<float>{}) << "no drag after the release";

    gui::testing::Headless stepped([] {
        return container(slider(0, 100, 0, 100.0f / 15).width(214).on_slide([](float v) { return v; }))
            .padding(Padding(0));
    });
    stepped.frame();
    // x = 101 is 47 % along the track: 7.05 steps, so step 7 of 15.
    auto got = values(stepped.click({101, 9}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0], 100.0f / 15 * 7, 1e-4) << "47 % snaps to step 7 of 15";

    Node n;
    n.kind = Element::Kind::Slider;
    n.screen = {0, 0, 114, 18};
    n.slider_min = 10;
    n.slider_max = 20;
    n.slider_step = 0;
    EXPECT_FLOAT_EQ(slider_value_at(n, 57), 15);
    EXPECT_FLOAT_EQ(slider_value_at(n, -50), 10);
}
