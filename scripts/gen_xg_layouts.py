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
  vocabulary.xml   per widget kind one element with none of the kind's own
                   settings (the defaults) and one giving every setting a
                   value other than its default
  vocab_edges.xml  the vocabulary's edge cases: an empty button label with
                   a font, smoothing 5 and 500, wheel 1000 / 250, the status
                   bar's swapped fill origin, three list items with a
                   separator, nested menu items, a tree item image frame
  key0.xgim        a bundle holding an image under key 0
  gallery.xml      every stock kind in one 1200 x 800 root panel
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


LABEL_N = ('<text><label>Hi</label><font name="DejaVu Sans" size="15" style="bold" family="fixed"/>'
           '<align horz="right" vert="bottom"/><multiline>yes</multiline><offset x="3" y="-2"/>'
           '<text_color>ff102030</text_color><disabled_opacity>51</disabled_opacity></text>')
STATES_N = ('<active_state><bg_color>ff010203</bg_color><fg_color>ff040506</fg_color>'
            '<border_color>ff070809</border_color><offset x="2" y="3"/></active_state>'
            '<hilite_state><bg_color>ff0a0b0c</bg_color><fg_color>ff0d0e0f</fg_color>'
            '<border_color>ff101112</border_color></hilite_state>')
ARROWS_N = ('<arrow_buttons size="14" align="left"><chevron_size>5</chevron_size><image_up_left>201</image_up_left>'
            '<image_down_right>201</image_down_right><fg_color>ff0000ff</fg_color><bg_color>ff00ff00</bg_color>'
            '<border_color>ffff0000</border_color><border_thickness>2</border_thickness>'
            '<corner_radius>3</corner_radius>'
            '<active_state><bg_color>ff111111</bg_color><fg_color>ff222222</fg_color></active_state>'
            '<hilite_state><bg_color>ff333333</bg_color><fg_color>ff444444</fg_color></hilite_state>'
            '<button_repeat delay="300" delta="50">no</button_repeat></arrow_buttons>')
SCROLL_N = ('<vscroll><width>11</width><border_color>ff00ff00</border_color><border_thickness>2</border_thickness>'
            '<bg_color>ff202020</bg_color><arrow_buttons size="9"><chevron_size>4</chevron_size>'
            '<button_repeat delay="250" delta="40">no</button_repeat></arrow_buttons>'
            '<thumb_color>ff808000</thumb_color><thumb_hilite_color>ff8080ff</thumb_hilite_color>'
            '<auto_hide>no</auto_hide></vscroll>')
MENU_N = ('<menu><item_height>22</item_height><max_menu_height>200</max_menu_height>'
          '<min_visible_items>5</min_visible_items><left_margin>4</left_margin><right_margin>6</right_margin>'
          '<auto_hide_margins>no</auto_hide_margins><checked_image>201</checked_image>'
          '<submenu_image>201</submenu_image><font name="DejaVu Sans" size="13"/>'
          '<text_color>ff112233</text_color><bg_color>ff445566</bg_color><border_color>ff778899</border_color>'
          '<border_thickness>2</border_thickness><hilite_text_color>ffaabbcc</hilite_text_color>'
          '<hilite_bg_color>ffddeeff</hilite_bg_color><disabled_opacity>102</disabled_opacity>'
          '<align horz="right"/>' + SCROLL_N +
          '<menu_item id="1"><label>One</label></menu_item><menu_item id="2"><label>Two</label></menu_item></menu>')

VOCABULARY = (
    '  <panel_widget id="panD"/>\n'
    '  <panel_widget id="panN"><disabled_color>80102030</disabled_color></panel_widget>\n'
    '  <radio_widget id="rdoD"/>\n'
    '  <radio_widget id="rdoN"><disabled_color>80102030</disabled_color></radio_widget>\n'
    '  <scrollable_panel_widget id="scpD"/>\n'
    '  <scrollable_panel_widget id="scpN"><disabled_color>80102030</disabled_color>'
    '<redraw_interval>40</redraw_interval><vscroll_step line="7" page="70"/><hscroll_step line="3" page="30"/>'
    + SCROLL_N + '<hscroll><width>13</width></hscroll></scrollable_panel_widget>\n'
    '  <image_widget id="imgD"/>\n'
    '  <image_widget id="imgN"><opacity>51</opacity><scale_mode>keep_aspect</scale_mode></image_widget>\n'
    '  <knob_widget id="knbD"/>\n'
    '  <knob_widget id="knbN"><focus_color>ff00ff00</focus_color><disabled_opacity>51</disabled_opacity>'
    '<range min="-10" max="10" param_min="2" param_max="4"/><snap_default value="3">yes</snap_default>'
    '<smoothing>500</smoothing><precision mouse="2000" wheel="3000"/>'
    '<stepping mouse="4000" wheel="5000" arrow="2" page="6"/></knob_widget>\n'
    '  <pushbutton_widget id="pbtD"/>\n'
    '  <pushbutton_widget id="pbtN"><disabled_opacity>51</disabled_opacity><focus_color>ff00ff00</focus_color>'
    '<icon left="2" top="3" width="8" height="9" scale_mode="stretch">201</icon>' + LABEL_N + STATES_N +
    '<button_repeat delay="300" delta="40">yes</button_repeat></pushbutton_widget>\n'
    '  <toggle_widget id="tglD"/>\n'
    '  <toggle_widget id="tglN"><disabled_opacity>51</disabled_opacity><focus_color>ff00ff00</focus_color>'
    '<icon left="2" top="3" width="8" height="9" scale_mode="keep_aspect">201</icon><range min="0" max="3"/>'
    + LABEL_N + STATES_N + '</toggle_widget>\n'
    '  <radio_widget id="rgrp"><radio_button_widget id="rbtD"/>'
    '<radio_button_widget id="rbtN"><disabled_opacity>51</disabled_opacity><focus_color>ff00ff00</focus_color>'
    '<icon left="2" top="3" width="8" height="9">201</icon>' + LABEL_N + STATES_N +
    '</radio_button_widget></radio_widget>\n'
    '  <text_widget id="txtD"/>\n'
    '  <text_widget id="txtN"><focus_color>ff00ff00</focus_color>' + LABEL_N +
    '<text_limit>1</text_limit></text_widget>\n'
    '  <text_edit_widget id="tedD"/>\n'
    '  <text_edit_widget id="tedN"><focus_color>ff00ff00</focus_color>' + LABEL_N +
    '<text_limit>9</text_limit><keep_active_text>yes</keep_active_text><secure>yes</secure>'
    '<activate_on_focus>yes</activate_on_focus><wants_return>yes</wants_return></text_edit_widget>\n'
    '  <number_text_edit_widget id="nedD"/>\n'
    '  <number_text_edit_widget id="nedN"><focus_color>ff00ff00</focus_color>' + LABEL_N +
    '<range min="-50" max="50"/><text_limit>6</text_limit><keep_active_text>yes</keep_active_text>'
    '<precision mouse="2000" wheel="3000"/><stepping mouse="4000" wheel="5000" arrow="2" page="6"/>'
    + ARROWS_N + '</number_text_edit_widget>\n'
    '  <text_menu_widget id="tmnD"/>\n'
    '  <text_menu_widget id="tmnN"><focus_color>ff00ff00</focus_color><chevron_pos>4</chevron_pos>'
    '<chevron_size>7</chevron_size><chevron_image>201</chevron_image>' + LABEL_N + MENU_N +
    ARROWS_N.replace('align="left"', 'align="right"') + '</text_menu_widget>\n'
    '  <image_menu_widget id="imnD"/>\n'
    '  <image_menu_widget id="imnN">' + MENU_N + '</image_menu_widget>\n'
    '  <statusbar_widget id="stsD"/>\n'
    '  <statusbar_widget id="stsN"><fill_area top="10" left="2" width="30" height="4"/>'
    '<fill_image>201</fill_image><fill_color>ff00ff00</fill_color><range min="0" max="50"/></statusbar_widget>\n'
    '  <slider_widget id="sldD"/>\n'
    '  <slider_widget id="sldN"><thumb_center x="3" y="4"/><thumb_image>201</thumb_image>'
    '<thumb_size width="6" height="7"/><thumb_color>ff00ff00</thumb_color>'
    '<pixel_range x="5" y="6" vert="yes">50</pixel_range><disabled_opacity>51</disabled_opacity>'
    '<range min="0" max="20"/><snap_default value="5" threshold="3">yes</snap_default><smoothing>500</smoothing>'
    '<precision mouse="9" wheel="2000"/><stepping mouse="9" wheel="500" arrow="2" page="4"/></slider_widget>\n'
    '  <listbox_widget id="lstD"/>\n'
    '  <listbox_widget id="lstN"><disabled_color>80102030</disabled_color><alt_bg_color>ff010101</alt_bg_color>'
    '<text_color>ff020202</text_color><selected_text_color>ff030303</selected_text_color>'
    '<selected_bg_color>ff040404</selected_bg_color><hilite_color>ff050505</hilite_color>'
    '<font name="DejaVu Sans" size="11" style="italic"/><item_height>20</item_height><left_margin>4</left_margin>'
    '<right_margin>5</right_margin><disabled_opacity>51</disabled_opacity><allow_editing>no</allow_editing>'
    '<redraw_interval>30</redraw_interval>' + SCROLL_N + '</listbox_widget>\n'
    '  <tree_widget id="treD"/>\n'
    '  <tree_widget id="treN"><disabled_color>80102030</disabled_color><text_color>ff020202</text_color>'
    '<selected_text_color>ff030303</selected_text_color><selected_bg_color>ff040404</selected_bg_color>'
    '<hilite_color>ff050505</hilite_color><font name="DejaVu Sans" size="11"/><item_height>20</item_height>'
    '<left_margin>9</left_margin><disabled_opacity>51</disabled_opacity><chevron_size>6</chevron_size>'
    '<chevron_color>ff060606</chevron_color><chevron_image>201</chevron_image>'
    '<checkbox_image>201</checkbox_image><has_icons>yes</has_icons><allow_editing>no</allow_editing>'
    '<redraw_interval>30</redraw_interval>' + SCROLL_N + '</tree_widget>\n'
    '  <updown_widget id="udnD"/>\n'
    '  <updown_widget id="udnN"><disabled_color>80102030</disabled_color><focus_color>ff00ff00</focus_color>'
    + ARROWS_N + '</updown_widget>\n'
    '  <grid_view id="grdD"><panel_widget id="gi01"/><panel_widget id="gi02"/></grid_view>\n'
    '  <table_widget id="tblD"/>\n'
)

VOCAB_EDGES = (
    '  <pushbutton_widget id="pbtE"><text><label></label><font name="DejaVu Sans" size="30"/>'
    '<text_color>ffff0000</text_color></text></pushbutton_widget>\n'
    '  <text_widget id="txtE" width="200"><text><label>0123456789</label></text><text_limit>4</text_limit></text_widget>\n'
    '  <slider_widget id="s005"><smoothing>5</smoothing></slider_widget>\n'
    '  <slider_widget id="s500"><smoothing>500</smoothing></slider_widget>\n'
    '  <slider_widget id="slwh" width="200"><range min="0" max="100"/><precision wheel="1000"/>'
    '<stepping wheel="250"/></slider_widget>\n'
    '  <statusbar_widget id="stsE" width="100" height="20"><fill_area top="10" left="2" width="50" height="6"/>'
    '</statusbar_widget>\n'
    '  <listbox_widget id="lstE"><listbox_item id="1"><label>a</label></listbox_item>'
    '<listbox_item id="2" separator="yes"><label>b</label></listbox_item>'
    '<listbox_item id="3"><label>c</label></listbox_item></listbox_widget>\n'
    '  <text_menu_widget id="tmnE"><menu><menu_item id="7"><label>Seven</label></menu_item>'
    '<menu_item id="8"><label>Sub</label><menu_item id="81"><label>A</label></menu_item>'
    '<menu_item id="82"><label>B</label></menu_item></menu_item></menu></text_menu_widget>\n'
    '  <tree_widget id="treE"><tree_item id="5"><label>Framed</label><image index="3">201</image></tree_item>'
    '</tree_widget>\n'
    '  <image_widget id="imgE" width="5" height="5"><image>0</image></image_widget>\n'
    '  <listbox_widget id="lstZ"><item_height>0</item_height><listbox_item><label>z</label></listbox_item>'
    '</listbox_widget>\n'
    '  <tree_widget id="treZ"><item_height>0</item_height><tree_item><label>z</label></tree_item></tree_widget>\n'
    '  <knob_widget id="knbZ"><stepping mouse="0" wheel="0" arrow="0" page="0"/></knob_widget>\n'
    '  <text_menu_widget id="tmnZ"><menu><item_height>0</item_height><menu_item id="1"><label>z</label>'
    '</menu_item></menu></text_menu_widget>\n'
)


def key0_bundle():
    sw, sh, spx = fx.strip_pixels(2, True)
    return fx.bundle([(0, fx.rgba_png(sw, sh, spx, True), 1, 2)])


def gallery():
    """Every stock kind once in a 1200 x 800 root panel, in a 4 x 6 grid of slots."""
    kinds = [
        ('panel_widget', 'gpan', 120, 80, '<bg_color>ff3050a0</bg_color>'),
        ('scrollable_panel_widget', 'gscp', 160, 100,
         '<border_color>ff000000</border_color><panel_widget id="gscc" width="300" height="300">'
         '<bg_color>ff80a0c0</bg_color></panel_widget>'),
        ('image_widget', 'gimg', 0, 0, '<image>201</image>'),
        ('knob_widget', 'gknb', 0, 0, '<image>202</image><range min="0" max="127"/>'),
        ('pushbutton_widget', 'gpbt', 120, 30,
         '<bg_color>ffd0d0d0</bg_color><text><label>Push</label><font name="DejaVu Sans" size="12"/></text>'),
        ('toggle_widget', 'gtgl', 30, 30, '<bg_color>ffd0d0d0</bg_color><border_color>ff000000</border_color>'),
        ('radio_widget', 'grdo', 150, 30,
         '<radio_button_widget id="grb1" width="50" height="30"><border_color>ff000000</border_color>'
         '</radio_button_widget><radio_button_widget id="grb2" left="50" width="50" height="30">'
         '<border_color>ff000000</border_color></radio_button_widget>'
         '<radio_button_widget id="grb3" left="100" width="50" height="30"><border_color>ff000000</border_color>'
         '</radio_button_widget>'),
        ('text_widget', 'gtxt', 150, 20, '<text><label>Gallery text</label><font name="DejaVu Sans" size="12"/></text>'),
        ('text_edit_widget', 'gted', 150, 22,
         '<bg_color>ffffffff</bg_color><border_color>ff000000</border_color>'
         '<text><label>Edit</label><font name="DejaVu Sans" size="12"/></text>'),
        ('number_text_edit_widget', 'gnum', 100, 22,
         '<bg_color>ffffffff</bg_color><border_color>ff000000</border_color><range min="0" max="100"/>'
         '<arrow_buttons size="14" align="right"/><text><font name="DejaVu Sans" size="12"/></text>'),
        ('text_menu_widget', 'gtmn', 150, 22,
         '<bg_color>ffffffff</bg_color><border_color>ff000000</border_color>'
         '<text><label>Menu</label><font name="DejaVu Sans" size="12"/></text>'
         '<menu><font name="DejaVu Sans" size="12"/><menu_item id="1"><label>One</label></menu_item>'
         '<menu_item id="2"><label>Two</label></menu_item><menu_item id="3"><label>Three</label></menu_item></menu>'),
        ('image_menu_widget', 'gimn', 8, 8,
         '<image>201</image><menu><font name="DejaVu Sans" size="12"/>'
         '<menu_item id="0"><label>Zero</label></menu_item><menu_item id="1"><label>One</label></menu_item>'
         '<menu_item id="2"><label>Two</label></menu_item><menu_item id="3"><label>Three</label></menu_item></menu>'),
        ('statusbar_widget', 'gsta', 150, 16,
         '<bg_color>ff404040</bg_color><fill_area top="0" left="0" width="150" height="16"/>'
         '<fill_color>ff20c020</fill_color><range min="0" max="100"/>'),
        ('slider_widget', 'gsld', 150, 20,
         '<bg_color>ffe0e0e0</bg_color><range min="0" max="100"/><pixel_range x="5" y="10">140</pixel_range>'
         '<thumb_size width="8" height="16"/><thumb_center x="4" y="8"/>'),
        ('listbox_widget', 'glst', 150, 100,
         '<border_color>ff000000</border_color><font name="DejaVu Sans" size="12"/>'
         '<listbox_item id="1"><label>Alpha</label></listbox_item>'
         '<listbox_item id="2"><label>Beta</label></listbox_item>'
         '<listbox_item id="3"><label>Gamma</label></listbox_item>'),
        ('tree_widget', 'gtre', 150, 100,
         '<border_color>ff000000</border_color><font name="DejaVu Sans" size="12"/><chevron_size>8</chevron_size>'
         '<tree_item id="1"><label>Amps</label><tree_item id="11"><label>Clean</label></tree_item></tree_item>'
         '<tree_item id="2"><label>Cabinets</label></tree_item>'),
        ('updown_widget', 'gudn', 16, 30, ''),
        ('grid_view', 'ggrd', 160, 100,
         '<bg_color>ff606060</bg_color><panel_widget id="ggi1"><bg_color>ffc04040</bg_color></panel_widget>'
         '<panel_widget id="ggi2"><bg_color>ff40c040</bg_color></panel_widget>'),
        ('table_widget', 'gtbl', 220, 120, ''),
        ('custom_widget', 'gcus', 100, 40, ''),
    ]
    out = ['  <panel_widget id="gall" width="1200" height="800"><bg_color>ffe8e8e8</bg_color>\n']
    for i, (element, ident, w, h, body) in enumerate(kinds):
        col, row = i % 5, i // 5
        left, top = 20 + col * 236, 20 + row * 190
        out.append('    <%s id="%s" left="%d" top="%d" width="%d" height="%d">%s</%s>\n'
                   % (element, ident, left, top, w, h, body, element))
    out.append('  </panel_widget>\n')
    return "".join(out)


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
        "vocabulary.xml": doc(VOCABULARY),
        "vocab_edges.xml": doc(VOCAB_EDGES),
        "key0.xgim": key0_bundle(),
        "gallery.xml": doc(gallery()),
    }
    for n in range(10):
        files["set_%02d.xml" % n] = doc(synthetic(n))
    return files


def main(argv):
    return fx.write_or_check("gen_xg_layouts", OUT, outputs(), argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
