# platform/http: addresses, header fields and charset names on their way out or in.
brisklet_fuzz(http_request_text
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/http_request_text_fuzz.cpp
  DEPS brisklet_platform_http)
