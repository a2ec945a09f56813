# Writes the gamepads' mappings for the programs that look them up: a
# RetroArch autoconfig file (RETROARCH) for its udev joypad driver and an SDL
# game controller mapping line (SDL). Everything about the device comes from
# the daemon's own src/keyout/key_output.h (KEYOUT): its name, its ids and
# the buttons of GAMEPAD_BUTTONS; their codes from the kernel's
# input-event-codes.h (HEADER). Run with cmake -P.
#
# How the two number the buttons of an evdev device: both walk the key codes
# the device offers in ascending order and count them, RetroArch's udev
# driver from BTN_MISC (0x100) up (KEY_UP..KEY_DOWN before them, other codes
# below BTN_MISC after them), SDL from BTN_JOYSTICK (0x120) up (codes below
# it after them). A gamepad offers BTN_ codes only, the fixed set of
# GAMEPAD_BUTTONS (BTN_SOUTH 0x130 .. BTN_THUMBR 0x13e) first among them, so
# button n is the n-th code of that set in code order, for both, as long as
# the file gives the pad no other button below BTN_THUMBR: one from
# BTN_TRIGGER_HAPPY1 (0x2c0) up only adds numbers after them.
file(READ "${KEYOUT}" keyout)
if(NOT keyout MATCHES "GAMEPAD_BUTTONS\\[\\] = {([^}]*)}")
  message(FATAL_ERROR "${KEYOUT}: no GAMEPAD_BUTTONS table")
endif()
string(REGEX MATCHALL "BTN_[A-Z0-9_]+" buttons "${CMAKE_MATCH_1}")
if(NOT keyout MATCHES "VIRTUAL_PAD_NAME\\[\\] = \"([^\"%]*) %d\"")
  message(FATAL_ERROR "${KEYOUT}: no VIRTUAL_PAD_NAME")
endif()
set(name "${CMAKE_MATCH_1}")
foreach(id VENDOR PRODUCT VERSION)
  if(NOT keyout MATCHES "PAD_${id} = ([0-9]+)")
    message(FATAL_ERROR "${KEYOUT}: no PAD_${id}")
  endif()
  set(${id} "${CMAKE_MATCH_1}")
endforeach()

# Each button's code, then the buttons in code order: their numbers.
file(STRINGS "${HEADER}" defines REGEX "^#define[ \t]+BTN_[A-Z0-9_]+[ \t]+0x[0-9a-fA-F]+")
set(sortable "")
foreach(button IN LISTS buttons)
  set(code "")
  foreach(line IN LISTS defines)
    if(line MATCHES "^#define[ \t]+${button}[ \t]+(0x[0-9a-fA-F]+)")
      math(EXPR code "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(code STREQUAL "")
    message(FATAL_ERROR "${HEADER}: no code for ${button}")
  endif()
  math(EXPR code "10000 + ${code}") # fixed width, so that a string sort is numeric
  list(APPEND sortable "${code}:${button}")
endforeach()
list(SORT sortable)
set(number 0)
foreach(entry IN LISTS sortable)
  string(REGEX REPLACE "^[0-9]+:" "" button "${entry}")
  set(number_${button} ${number})
  math(EXPR number "${number} + 1")
endforeach()

# What each button is to RetroArch's RetroPad (B at the bottom, A on the
# right, Y on the left, X at the top) and to SDL's controller (a at the
# bottom, b on the right, x on the left, y at the top), by the position the
# kernel's name gives it.
set(retro_BTN_SOUTH b)
set(retro_BTN_EAST a)
set(retro_BTN_WEST y)
set(retro_BTN_NORTH x)
set(retro_BTN_TL l)
set(retro_BTN_TR r)
set(retro_BTN_TL2 l2)
set(retro_BTN_TR2 r2)
set(retro_BTN_SELECT select)
set(retro_BTN_START start)
set(retro_BTN_MODE menu_toggle)
set(retro_BTN_THUMBL l3)
set(retro_BTN_THUMBR r3)
set(sdl_BTN_SOUTH a)
set(sdl_BTN_EAST b)
set(sdl_BTN_WEST x)
set(sdl_BTN_NORTH y)
set(sdl_BTN_TL leftshoulder)
set(sdl_BTN_TR rightshoulder)
set(sdl_BTN_TL2 lefttrigger)
set(sdl_BTN_TR2 righttrigger)
set(sdl_BTN_SELECT back)
set(sdl_BTN_START start)
set(sdl_BTN_MODE guide)
set(sdl_BTN_THUMBL leftstick)
set(sdl_BTN_THUMBR rightstick)

set(cfg "# RetroArch autoconfig for the gamepads of quillmox, \"${name} 1\" .. \"${name} 8\"\n")
string(APPEND cfg "# (udev joypad driver). Generated from the daemon's GAMEPAD_BUTTONS at build time.\n")
string(APPEND cfg "# Copy it to RetroArch's autoconfig/udev folder. Every pad has vendor ${VENDOR} and\n")
string(APPEND cfg "# product ${PRODUCT}, which select this file for each of them; the name is pad 1's.\n")
string(APPEND cfg "# Buttons are numbered in key code order among the codes the pad offers: the\n")
string(APPEND cfg "# numbers hold while the file gives a pad no other button below BTN_THUMBR.\n")
string(APPEND cfg "# The d-pad: hat 0 by default, axes 0 and 1 on a pad the file gives STICK.\n")
string(APPEND cfg "input_driver = \"udev\"\n")
string(APPEND cfg "input_device = \"${name} 1\"\n")
string(APPEND cfg "input_vendor_id = \"${VENDOR}\"\n")
string(APPEND cfg "input_product_id = \"${PRODUCT}\"\n")
set(sdl_buttons "")
foreach(button IN LISTS buttons)
  if(NOT DEFINED retro_${button} OR NOT DEFINED sdl_${button})
    message(FATAL_ERROR "GAMEPAD_BUTTONS has ${button}, which ${CMAKE_CURRENT_LIST_FILE} cannot place")
  endif()
  string(APPEND cfg "input_${retro_${button}}_btn = \"${number_${button}}\"\n")
  string(APPEND sdl_buttons "${sdl_${button}}:b${number_${button}},")
endforeach()
foreach(direction up down left right)
  string(APPEND cfg "input_${direction}_btn = \"h0${direction}\"\n")
endforeach()
string(APPEND cfg "input_up_axis = \"-1\"\ninput_down_axis = \"+1\"\n")
string(APPEND cfg "input_left_axis = \"-0\"\ninput_right_axis = \"+0\"\n")

# SDL's GUID of an evdev device: eight little-endian 16-bit words, bus, the
# CRC-16 of the name, vendor, 0, product, 0, version, 0. Mappings carry the
# CRC as 0, which matches every pad whatever its number; BUS_USB is 3.
set(guid "")
foreach(word 3 0 ${VENDOR} 0 ${PRODUCT} 0 ${VERSION} 0)
  math(EXPR low "${word} % 256" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR high "${word} / 256" OUTPUT_FORMAT HEXADECIMAL)
  foreach(byte ${low} ${high})
    string(REGEX REPLACE "^0x" "" byte "${byte}")
    string(LENGTH "${byte}" length)
    if(length LESS 2)
      set(byte "0${byte}")
    endif()
    string(APPEND guid "${byte}")
  endforeach()
endforeach()
set(sdl "# SDL game controller mapping for the gamepads of quillmox, \"${name} 1\" .. \"${name} 8\".\n")
string(APPEND sdl "# Generated from the daemon's GAMEPAD_BUTTONS at build time. Give the line to SDL\n")
string(APPEND sdl "# in SDL_GAMECONTROLLERCONFIG, or add it to a gamecontrollerdb.txt. The d-pad is\n")
string(APPEND sdl "# hat 0; on a pad the file gives STICK it is axes 0 and 1, the left stick.\n")
string(APPEND sdl "${guid},${name},${sdl_buttons}dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,leftx:a0,lefty:a1,platform:Linux,\n")

# Rewritten only when they change, so a reconfigure rebuilds nothing.
foreach(pair "RETROARCH;cfg" "SDL;sdl")
  list(GET pair 0 out)
  list(GET pair 1 text)
  set(old "")
  if(EXISTS "${${out}}")
    file(READ "${${out}}" old)
  endif()
  if(NOT old STREQUAL "${${text}}")
    file(WRITE "${${out}}" "${${text}}")
  endif()
endforeach()
