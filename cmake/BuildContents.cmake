# What this build tree holds: the areas and the test groups that are in, and the ones left out with
# the reason, printed at the end of the configure step. Also the test groups a full test run needs:
# the configure step writes them to expected-test-groups.txt, and scripts/test fails before running
# anything when CTest has no test of one of them.
#
# A test's groups are the first folder under tests/ that holds it and its LABELS.

# The test groups a full test run needs; a later area adds its own here. "hosted" and "voice" are
# needed as soon as their folders exist under tests/.
set(TAVREL_EXPECTED_TEST_GROUPS service conformance e2e qml)
foreach(group IN ITEMS hosted voice)
  if(EXISTS ${PROJECT_SOURCE_DIR}/tests/${group})
    list(APPEND TAVREL_EXPECTED_TEST_GROUPS ${group})
  endif()
endforeach()

# tavrel_note_area(AREA [REASON]): an area is in, or left out for REASON.
function(tavrel_note_area area)
  if(ARGN)
    set_property(GLOBAL APPEND PROPERTY TAVREL_AREAS_OUT "${area} (${ARGN})")
  else()
    set_property(GLOBAL APPEND PROPERTY TAVREL_AREAS_IN ${area})
  endif()
endfunction()

# tavrel_note_test_groups(GROUP...): these groups have tests in this build.
function(tavrel_note_test_groups)
  set_property(GLOBAL APPEND PROPERTY TAVREL_TEST_GROUPS_IN ${ARGN})
endfunction()

# tavrel_leave_out_test_group(GROUP REASON): the group's tests are not in this build, for REASON.
function(tavrel_leave_out_test_group group reason)
  set_property(GLOBAL APPEND PROPERTY TAVREL_TEST_GROUPS_OUT ${group})
  set_property(GLOBAL PROPERTY TAVREL_TEST_GROUP_OUT_${group} "${reason}")
endfunction()

function(tavrel_report_build_contents)
  get_property(areas_in GLOBAL PROPERTY TAVREL_AREAS_IN)
  get_property(areas_out GLOBAL PROPERTY TAVREL_AREAS_OUT)
  get_property(groups_in GLOBAL PROPERTY TAVREL_TEST_GROUPS_IN)
  get_property(groups_out GLOBAL PROPERTY TAVREL_TEST_GROUPS_OUT)
  list(REMOVE_DUPLICATES groups_in)
  list(REMOVE_DUPLICATES groups_out)

  set(out_texts)
  foreach(group IN LISTS groups_out)
    if(NOT group IN_LIST groups_in)
      get_property(reason GLOBAL PROPERTY TAVREL_TEST_GROUP_OUT_${group})
      list(APPEND out_texts "${group} (${reason})")
    endif()
  endforeach()
  foreach(list_name IN ITEMS areas_in areas_out groups_in out_texts)
    if(NOT ${list_name})
      set(${list_name} none)
    endif()
  endforeach()
  string(REPLACE ";" ", " areas_out "${areas_out}")
  string(REPLACE ";" ", " out_texts "${out_texts}")
  string(REPLACE ";" " " areas_in "${areas_in}")
  string(REPLACE ";" " " groups_in "${groups_in}")
  string(REPLACE ";" " " expected "${TAVREL_EXPECTED_TEST_GROUPS}")
  message(STATUS "TavrelChat areas in: ${areas_in}")
  message(STATUS "TavrelChat areas left out: ${areas_out}")
  message(STATUS "TavrelChat test groups in: ${groups_in}")
  message(STATUS "TavrelChat test groups left out: ${out_texts}")
  message(STATUS "TavrelChat test groups a full test run needs: ${expected}")
  string(REPLACE ";" "\n" lines "${TAVREL_EXPECTED_TEST_GROUPS}")
  file(WRITE ${CMAKE_BINARY_DIR}/expected-test-groups.txt "${lines}\n")
endfunction()
