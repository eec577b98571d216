#include "ui/dialog_template.h"

#include <gtest/gtest.h>

#include <vector>

#include "ui/resource_ids.h"

namespace tzv {
namespace {

std::vector<int> Ids(const std::vector<const DialogControl*>& controls) {
  std::vector<int> ids;
  for (const DialogControl* control : controls) ids.push_back(control->id);
  return ids;
}

TEST(MulDiv, RoundsHalvesAwayFromZeroLikeTheSystem) {
  struct Case {
    int a, b, c, expected;
  };
  const Case cases[] = {
      {7, 6, 4, 11}, {-7, 6, 4, -11},   {7, -6, 4, -11}, {7, 6, -4, -11},
      {5, 7, 4, 9},  {194, 13, 8, 315}, {1, 1, 2, 1},    {-1, 1, 2, -1},
      {1, 1, 3, 0},  {2, 1, 3, 1},      {3, 5, 0, -1},   {0x7FFFFFFF, 4, 2, -1},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(MulDiv(test.a, test.b, test.c), test.expected)
        << test.a << " * " << test.b << " / " << test.c;
  }
}

TEST(DialogBaseUnits, AverageWidthIsTheAlphabetsWidthOver52Rounded) {
  // 364 / 52 = 7.0; 337 / 52 = 6.48 rounds down; 338 / 52 = 6.5 rounds up.
  EXPECT_EQ(BaseUnitsFor(364, 14).x, 7);
  EXPECT_EQ(BaseUnitsFor(337, 14).x, 6);
  EXPECT_EQ(BaseUnitsFor(338, 14).x, 7);
  EXPECT_EQ(BaseUnitsFor(364, 14).y, 14);
}

TEST(DialogUnitsToPixels, PositionAndSizeAreConvertedEachOnItsOwn) {
  // The size is not derived from the converted right and bottom edges:
  // x 7 -> 10.5 -> 11, width 1 -> 1.5 -> 2 (the edges would give 1).
  EXPECT_EQ(ToPixels({6, 13}, 7, 3, 1, 1), (PixelRect{11, 5, 2, 2}));
  // "Upgrade" at the base units of an 8-point system font (6 x 13).
  EXPECT_EQ(ToPixels({6, 13}, *FindControl(MainWindowTemplate(), IDC_UPGRADE)),
            (PixelRect{546, 315, 96, 24}));
  EXPECT_EQ(ClientToPixels({7, 14}, MainWindowTemplate()), (PixelRect{0, 0, 761, 378}));
  EXPECT_EQ(ClientToPixels({7, 14}, AboutBoxTemplate()), (PixelRect{0, 0, 270, 109}));
}

TEST(MainWindowTemplate, TabStopsAreUpgradeThenThePathBoxThenBrowse) {
  EXPECT_EQ(Ids(TabStops(MainWindowTemplate())),
            (std::vector<int>{IDC_UPGRADE, IDC_IMAGE_PATH, IDC_BROWSE}));
  EXPECT_EQ(Ids(TabStops(AboutBoxTemplate())), (std::vector<int>{IDOK}));
}

TEST(MainWindowTemplate, KindButtonsFormOneGroupAndUsbItsOwn) {
  const auto groups = RadioGroups(MainWindowTemplate());
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(Ids(groups[0]), (std::vector<int>{IDC_LOADER, IDC_APP}));
  EXPECT_EQ(Ids(groups[1]), (std::vector<int>{IDC_USB}));
  EXPECT_TRUE(RadioGroups(AboutBoxTemplate()).empty());
}

TEST(MainWindowTemplate, StylesMakeTheControlsTheirKinds) {
  const std::vector<ControlKind> expected{
      ControlKind::MultiLineEdit,   ControlKind::PushButton,      ControlKind::ProgressBar,
      ControlKind::SingleLineEdit,  ControlKind::PushButton,      ControlKind::Label,
      ControlKind::Label,           ControlKind::GroupBox,        ControlKind::AutoRadioButton,
      ControlKind::AutoRadioButton, ControlKind::AutoRadioButton, ControlKind::GroupBox,
  };
  const auto& controls = MainWindowTemplate().controls;
  ASSERT_EQ(controls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(KindOf(controls[i]), expected[i]) << controls[i].idName;
  }
  const auto& about = AboutBoxTemplate().controls;
  EXPECT_EQ(KindOf(about.front()), ControlKind::DefaultPushButton);
  EXPECT_EQ(KindOf(about.back()), ControlKind::Icon);
  EXPECT_EQ(about.back().iconId, IDI_APP_ICON);
}

TEST(DialogStyles, MainWindowMinimisesButNeitherMaximisesNorResizes) {
  EXPECT_TRUE(CanMinimize(MainWindowTemplate()));
  EXPECT_FALSE(CanMaximize(MainWindowTemplate()));
  EXPECT_FALSE(IsResizable(MainWindowTemplate()));
  EXPECT_FALSE(CanMinimize(AboutBoxTemplate()));
  EXPECT_FALSE(IsResizable(AboutBoxTemplate()));
}

}  // namespace
}  // namespace tzv
