# Reads the vendor's public key for a build (DADUDE_VENDOR_KEY, a vendor.pub
# from "dadude-publish keygen") into DADUDE_VENDOR_KEY_HEX.
#
# The key committed for the tests (e2e/test-vendor-key) has its private half
# in the repository for everyone to read: a build made with it would take
# whatever anyone signs. It is refused unless DADUDE_TEST_KEY_OK is ON, which
# only the test command's keyed tier sets.
#
# Also runs on its own, for the test that it refuses:
#   cmake -DDADUDE_VENDOR_KEY=FILE [-DDADUDE_TEST_KEY_OK=ON] -P cmake/vendor_key.cmake
unset(DADUDE_VENDOR_KEY_HEX)
if(DADUDE_VENDOR_KEY)
  file(READ "${DADUDE_VENDOR_KEY}" vendor_pub)
  string(REGEX MATCH "^DAdude vendor key 1\n([0-9a-f]+)\n$" vendor_pub_ok "${vendor_pub}")
  string(LENGTH "${CMAKE_MATCH_1}" vendor_key_digits)
  if(NOT vendor_pub_ok OR NOT vendor_key_digits EQUAL 128)
    message(FATAL_ERROR "${DADUDE_VENDOR_KEY} is not a vendor.pub written by dadude-publish keygen")
  endif()
  set(DADUDE_VENDOR_KEY_HEX "${CMAKE_MATCH_1}")
  file(READ "${CMAKE_CURRENT_LIST_DIR}/../e2e/test-vendor-key/vendor.pub" test_pub)
  if(vendor_pub STREQUAL test_pub AND NOT DADUDE_TEST_KEY_OK)
    message(FATAL_ERROR "${DADUDE_VENDOR_KEY} is the test key committed with the sources: its private half is "
                        "public, so a build made with it would install anything anyone signs. Use your own "
                        "key (dadude-publish keygen), or set DADUDE_TEST_KEY_OK=ON for a test build.")
  endif()
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${DADUDE_VENDOR_KEY}")
  endif()
endif()
