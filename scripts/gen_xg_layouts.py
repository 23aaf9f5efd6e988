#!/usr/bin/python3
"""Writes the toolkit's layout fixtures into xg/tests/data/layouts.

  layouts.xgim     the image bundle the layouts name: key 200 is 200 x 10
                   pixels in 1 row of 4 frames (each 50 wide), key 201 an
                   opaque 8 x 8 strip of 4 frames, key 202 a 128-frame knob strip
  values.xml       one widget per value-syntax case the tests read back
  top_panel.xml    a top element that is a panel: its children are the
                   top-level widgets, its own attributes do nothing
  custom_first.xml a custom widget first, then two panels
  scroller.xml     a scrollable panel with two panel children, and a radio
                   button outside any radio group
  skipped.xml      unknown elements with widgets below them
  wide.xml         one panel with 130 child panels
  window.xml       the window fixture: a scrollable panel over tall content
                   with coloured panels, buttons and images
  lists.xml        a list box of three items (the second with a separator
                   line), a tree two levels deep with an image item, and
                   text and text-edit fields
  toggles.xml      a toggle, and a radio group of three buttons with a
                   panel among them
  sliders.xml      sliders (one with a zero wheel divisor, one vertical)
                   and an up/down
  menus.xml        text menus: one of 30 items with a submenu and a
                   separator and arrows at the right, one without items
  values2.xml      a 128-frame knob, a number field, a status bar and an
                   image menu
  set_00.xml .. set_09.xml
                   the synthetic set, about 3,000 widget elements in all:
                   nested panels, scrollable panels, buttons and images

Run with Debian's python3:
  /usr/bin/python3 scripts/gen_xg_layouts.py          # rewrite the files
  /usr/bin/python3 scripts/gen_xg_layouts.py --check  # exit 1 when they are stale
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_xg_fixtures as fx  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "xg", "tests", "data", "layouts")


def bundle():
    w, h = 200, 10
    px = []
    for y in range(h):
        for x in range(w):
            f = x // 50
            px.append((60 * f, 255 - 60 * f, 128, 255))
    wide = fx.rgba_png(w, h, px, True)
    sw, sh, spx = fx.strip_pixels(4, True)
    strip = fx.rgba_png(sw, sh, spx, True)
    kw, kh, kpx = fx.strip_pixels(128, True)
    knob = fx.rgba_png(kw, kh, kpx, True)
    return fx.bundle([(200, wide, 1, 4), (201, strip, 1, 4), (202, knob, 1, 128)])


def doc(body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<xg>\n' + body + '</xg>\n').encode()


VALUES = """  <panel_widget id="pnvw" left="1" top="2" width="30" height="40"/>
  <panel_widget id="'1234'"/>
  <panel_widget id="1234"/>
  <panel_widget id="pn"/>
  <panel_widget id="5"><bg_color>ffffff</bg_color><border_color>80ff0000</border_color></panel_widget>
  <panel_widget id="6"><visible>true</visible><enabled>1</enabled></panel_widget>
  <panel_widget id="7"><visible>yes</visible><enabled>Yes</enabled></panel_widget>
  <panel_widget id="8"><corner_radius tl="no">4</corner_radius></panel_widget>
  <panel_widget id="9"><corner_radius tl="" tr="YES" bl="x" br="no">3</corner_radius></panel_widget>
  <image_widget id="10" width="0"><image>200</image></image_widget>
  <image_widget id="11"><image>200</image></image_widget>
  <image_widget id="12" width="0" height="0"/>
  <panel_widget id="13" left="50" width="4294967286" height="5"/>
  <panel_widget id="14"><anchor_pos left="3" top="4" right="5"/><relative_pos x="50" y="25" width="10" height="20" x_align="right" y_align="Bottom"/></panel_widget>
  <panel_widget id="15"><relative_pos x="10" y="10" x_align="middle" y_align="center"/><border_thickness>3</border_thickness></panel_widget>
  <panel_widget id="16" left="-7" top="x9"><image>999</image></panel_widget>
"""

TOP_PANEL = ('<?xml version="1.0"?>\n<panel_widget id="99" left="40" width="500">\n'
             '  <panel_widget id="1" left="5" width="20" height="10"/>\n'
             '  <panel_widget id="2" left="30" width="20" height="10"/>\n'
             '</panel_widget>\n').encode()

CUSTOM_FIRST = """  <custom_widget id="cu01"/>
  <panel_widget id="2"><panel_widget id="3"/></panel_widget>
  <pushbutton_widget id="4" width="30" height="12"/>
"""

SCROLLER = """  <scrollable_panel_widget id="sc01" width="200" height="150">
    <panel_widget id="11" width="300" height="300"/>
    <pushbutton_widget id="12" width="20" height="20"/>
    <panel_widget id="13" width="180" height="400"><panel_widget id="14" top="390" width="10" height="10"/></panel_widget>
  </scrollable_panel_widget>
  <panel_widget id="20">
    <radio_button_widget id="21"><panel_widget id="22"/></radio_button_widget>
  </panel_widget>
  <radio_widget id="30"><radio_button_widget id="31"/></radio_widget>
"""

SKIPPED = """  <panel_widget id="1">
    <mystery><panel_widget id="2"/></mystery>
    <bg_color>ff00ff00</bg_color>
    <panel_widget id="3"/>
  </panel_widget>
  <gadget_widget id="4"><panel_widget id="5"/></gadget_widget>
  <panel_widget id="6"/>
"""

LISTS = """  <listbox_widget id="lb01" width="120" height="60"><border_color>ff000000</border_color>
    <listbox_item id="10"><label>First</label></listbox_item>
    <listbox_item id="20" separator="yes"><label>Second</label></listbox_item>
    <listbox_item id="30"><label>Third</label></listbox_item>
  </listbox_widget>
  <listbox_widget id="lb02" top="70" width="120" height="48">
""" + "".join('    <listbox_item id="%d"><label>Row %d</label></listbox_item>\n' % (i, i) for i in range(20)) + """  </listbox_widget>
  <tree_widget id="tr01" left="130" width="150" height="100">
    <tree_item id="1"><label>Amps</label>
      <tree_item id="11"><label>Clean</label></tree_item>
      <tree_item id="12"><label>Lead</label><image index="3">201</image></tree_item>
    </tree_item>
    <tree_item id="2"><label>Cabinets</label></tree_item>
  </tree_widget>
  <text_widget id="tx01" top="130" width="100" height="16"><text><label>Long label</label></text><text_limit>4</text_limit></text_widget>
  <text_widget id="tx02" top="150"/>
  <text_edit_widget id="te01" top="170" width="100" height="18"><text><label>Edit me</label></text></text_edit_widget>
"""

TOGGLES = """  <toggle_widget id="tg01" width="20" height="20"/>
  <radio_widget id="rg01" top="30" width="90" height="30">
    <radio_button_widget id="1" width="30" height="30"/>
    <panel_widget id="2"/>
    <radio_button_widget id="3" left="30" width="30" height="30"/>
    <radio_button_widget id="4" left="60" width="30" height="30"/>
  </radio_widget>
"""

SLIDERS = """  <slider_widget id="sl01" width="220" height="20">
    <range min="0" max="10"/><pixel_range x="5" y="10">200</pixel_range>
    <thumb_size width="6" height="12"/><thumb_center x="3" y="6"/><thumb_color>ff3060c0</thumb_color>
    <snap_default value="5" threshold="6">yes</snap_default><smoothing>500</smoothing>
    <precision wheel="1000"/><stepping wheel="0" arrow="2" page="5"/>
  </slider_widget>
  <slider_widget id="sl02" top="30" width="20" height="100">
    <pixel_range x="10" y="90" vert="yes">80</pixel_range><snap_default value="50" threshold="4">no</snap_default>
  </slider_widget>
  <updown_widget id="ud01" left="40" top="30" width="16" height="21"/>
"""

MENUS = ("""  <text_menu_widget id="tm01" width="120" height="20">
    <chevron_pos>8</chevron_pos><arrow_buttons size="12" align="right"/>
    <text><label>Pick</label></text>
    <menu><item_height>18</item_height><max_menu_height>180</max_menu_height><min_visible_items>4</min_visible_items>
""" + "".join('      <menu_item id="%d"%s><label>Item %d</label></menu_item>\n'
              % (i, ' separator="yes"' if i == 3 else '', i) for i in range(1, 30)) + """      <menu_item id="100"><label>More</label>
        <menu_item id="101"><label>Sub one</label></menu_item>
        <menu_item id="102"><label>Sub two</label></menu_item>
      </menu_item>
    </menu>
  </text_menu_widget>
  <text_menu_widget id="tm02" top="30"><menu><item_height>0</item_height></menu></text_menu_widget>
""")

VALUES2 = """  <knob_widget id="kn01" width="0" height="0"><image>202</image>
    <range min="0" max="127"/><snap_default value="64">yes</snap_default><smoothing>500</smoothing>
    <stepping mouse="0" wheel="0" arrow="2" page="8"/>
  </knob_widget>
  <number_text_edit_widget id="ne01" top="40" width="80" height="20">
    <range min="0" max="1000" param_min="0" param_max="100"/><arrow_buttons size="12" align="left"/>
    <stepping mouse="4000" wheel="3000" arrow="5" page="50"/>
  </number_text_edit_widget>
  <statusbar_widget id="st01" top="70" width="220" height="20">
    <fill_area top="10" left="2" width="200" height="16"/><fill_color>ffff0000</fill_color><range min="0" max="100"/>
  </statusbar_widget>
  <image_menu_widget id="im01" top="100" width="8" height="8"><image>201</image>
    <menu><menu_item id="0"><label>Zero</label></menu_item><menu_item id="1"><label>One</label></menu_item>
      <menu_item id="2"><label>Two</label></menu_item><menu_item id="3"><label>Three</label></menu_item></menu>
  </image_menu_widget>
"""


def wide():
    kids = "".join('    <panel_widget id="%d" left="%d" width="2" height="2"/>\n' % (100 + i, i) for i in range(130))
    return '  <panel_widget id="1" width="400" height="10">\n' + kids + '  </panel_widget>\n'


def window():
    rows = []
    colours = ["ffc03030", "ff30c030", "ff3030c0", "ffc0c030", "ff30c0c0", "ffc030c0"]
    for i in range(12):
        rows.append('      <panel_widget id="%d" left="10" top="%d" width="260" height="50">'
                    '<bg_color>%s</bg_color>\n'
                    '        <pushbutton_widget id="%d" left="8" top="8" width="40" height="30">'
                    '<bg_color>ff202020</bg_color></pushbutton_widget>\n'
                    '        <image_widget id="%d" left="60" top="20" width="0" height="0"><image>201</image></image_widget>\n'
                    '      </panel_widget>\n' % (100 + i, 10 + 60 * i, colours[i % 6], 200 + i, 300 + i))
    return ('  <panel_widget id="bg01" width="320" height="240"><bg_color>ff283c50</bg_color>\n'
            '    <scrollable_panel_widget id="scrl" left="10" top="10" width="300" height="220">\n'
            '     <panel_widget id="cont" width="280" height="740"><bg_color>ff101010</bg_color>\n' +
            "".join(rows) +
            '     </panel_widget>\n    </scrollable_panel_widget>\n  </panel_widget>\n')


def synthetic(n):
    """About 300 widget elements: rows of nested panels with buttons and images,
    and scrollable panels over content panels."""
    out = ['  <panel_widget id="%d" width="1200" height="800"><bg_color>ff202830</bg_color>\n' % (1000 * n + 1)]
    ident = 1000 * n + 2
    for row in range(15):
        out.append('    <panel_widget id="%d" top="%d" width="1200" height="48">'
                   '<anchor_pos left="0" right="0"/><border_color>ff808080</border_color>\n' % (ident, row * 50))
        ident += 1
        for col in range(6):
            out.append('      <panel_widget id="%d" left="%d" top="4" width="190" height="40">'
                       '<bg_color>ff%02x%02x40</bg_color><corner_radius>4</corner_radius>\n'
                       % (ident, col * 198, (row * 20) % 256, (col * 40) % 256))
            out.append('        <pushbutton_widget id="%d" left="4" top="4" width="60" height="20">'
                       '<bg_color>ff404040</bg_color></pushbutton_widget>\n' % (ident + 1))
            out.append('        <image_widget id="%d" left="70" top="4"><image>%d</image></image_widget>\n'
                       % (ident + 2, 200 + (col % 2)))
            out.append('      </panel_widget>\n')
            ident += 3
        out.append('    </panel_widget>\n')
    for s in range(3):
        out.append('    <scrollable_panel_widget id="%d" left="%d" top="770" width="300" height="30">'
                   '<border_color>ffffffff</border_color>\n' % (ident, s * 310))
        out.append('      <panel_widget id="%d" width="600" height="200">\n' % (ident + 1))
        ident += 2
        for k in range(4):
            out.append('        <pushbutton_widget id="%d" left="%d" top="10" width="40" height="20"/>\n'
                       % (ident, k * 50))
            ident += 1
        out.append('      </panel_widget>\n    </scrollable_panel_widget>\n')
    out.append('  </panel_widget>\n')
    return "".join(out)


def outputs():
    files = {
        "layouts.xgim": bundle(),
        "values.xml": doc(VALUES),
        "top_panel.xml": TOP_PANEL,
        "custom_first.xml": doc(CUSTOM_FIRST),
        "scroller.xml": doc(SCROLLER),
        "lists.xml": doc(LISTS),
        "toggles.xml": doc(TOGGLES),
        "sliders.xml": doc(SLIDERS),
        "menus.xml": doc(MENUS),
        "values2.xml": doc(VALUES2),
        "skipped.xml": doc(SKIPPED),
        "wide.xml": doc(wide()),
        "window.xml": doc(window()),
    }
    for n in range(10):
        files["set_%02d.xml" % n] = doc(synthetic(n))
    return files


def main(argv):
    return fx.write_or_check("gen_xg_layouts", OUT, outputs(), argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
