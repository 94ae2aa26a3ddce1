# Checks the build-time addresses of the photo submission. An address is
# empty (not configured) or https:// with no blank, quote, backslash or
# control character; the support e-mail is empty or one name@host.
set(_marolventa_plain "[^\"\\\\ \t\r\n;]")

function(_marolventa_check_https what value)
  if(NOT value STREQUAL "" AND NOT value MATCHES "^https://${_marolventa_plain}+$")
    message(FATAL_ERROR "Photo submission ${what} must be an https:// address without blanks or quotes, not '${value}'")
  endif()
endfunction()

function(marolventa_check_submission_addresses endpoint licence_page support_email)
  _marolventa_check_https("endpoint" "${endpoint}")
  _marolventa_check_https("licence page" "${licence_page}")
  if(NOT support_email STREQUAL "" AND NOT support_email MATCHES "^[^\"\\\\ \t\r\n;@]+@[^\"\\\\ \t\r\n;@]+$")
    message(FATAL_ERROR "Photo submission support e-mail must be one name@host address, not '${support_email}'")
  endif()
endfunction()

# Run as a script (cmake -DENDPOINT=... -DLICENCE_PAGE=... -DSUPPORT_EMAIL=... -P
# this file): the same check, for the tests.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  marolventa_check_submission_addresses("${ENDPOINT}" "${LICENCE_PAGE}" "${SUPPORT_EMAIL}")
endif()
