#pragma once
// The skinned windows' colours. A skinned window paints its own light background, so it takes
// its text colours from here too, never from the desktop's palette: under a dark theme the
// palette's light text on the skin's light background would be white on white.
#include <QColor>
#include <QPalette>

namespace brisklet::platform::skin {

inline const QColor kAccent{0x2f, 0x7b, 0xd9};
inline const QColor kAccentLight{0x5a, 0x9b, 0xe8};
inline const QColor kBackground{0xf6, 0xf9, 0xfd};
inline const QColor kPlaceholder{0xe3, 0xea, 0xf3};
inline const QColor kGlyph{0x55, 0x5f, 0x6d};
inline const QColor kText{0x1f, 0x27, 0x33};          // 14:1 on kBackground
inline const QColor kDisabledText{0x56, 0x60, 0x70};  // 6:1 on kBackground, 5:1 on kPlaceholder

// `base` with every colour a control of a skinned window draws with set from the skin.
inline QPalette Palette(QPalette base) {
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const QColor& text = group == QPalette::Disabled ? kDisabledText : kText;
    base.setColor(group, QPalette::Window, kBackground);
    base.setColor(group, QPalette::Base, group == QPalette::Disabled ? kPlaceholder : Qt::white);
    base.setColor(group, QPalette::AlternateBase, kBackground);
    base.setColor(group, QPalette::Button, kPlaceholder);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      base.setColor(group, role, text);
    base.setColor(group, QPalette::PlaceholderText, kDisabledText);
    base.setColor(group, QPalette::Highlight, kAccent);
    base.setColor(group, QPalette::HighlightedText, Qt::white);
    base.setColor(group, QPalette::Light, Qt::white);
    base.setColor(group, QPalette::Midlight, kPlaceholder);
    base.setColor(group, QPalette::Mid, kGlyph);
    base.setColor(group, QPalette::Dark, kGlyph);
  }
  return base;
}

}  // namespace brisklet::platform::skin
