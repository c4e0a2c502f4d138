# Microsoft's WebView2 SDK for the Windows build, as scripts/webview2-sdk.sh restores it from NuGet. Defines the
# interface target quarvel_webview2_sdk: the SDK's headers, the backend's small compatibility layer for mingw-w64,
# and a generated header that gives every interface of WebView2.h its identity for __uuidof.
set(QUARVEL_WEBVIEW2_VERSION 1.0.4314.35)
set(QUARVEL_WEBVIEW2_SDK_DIR
    "${PROJECT_SOURCE_DIR}/build/webview2-sdk/packages/microsoft.web.webview2/${QUARVEL_WEBVIEW2_VERSION}"
    CACHE PATH "the restored Microsoft.Web.WebView2 package")
set(sdk_include "${QUARVEL_WEBVIEW2_SDK_DIR}/build/native/include")
if(NOT EXISTS "${sdk_include}/WebView2.h")
  message(FATAL_ERROR "The WebView2 SDK ${QUARVEL_WEBVIEW2_VERSION} is not at ${QUARVEL_WEBVIEW2_SDK_DIR}: "
                      "run scripts/setup.sh --windows (it restores the SDK with scripts/webview2-sdk.sh)")
endif()

# mingw-w64's __uuidof reads a declaration per type, which the SDK's header (written for another compiler's uuid
# attribute) does not make: they are written here from the header's own MIDL_INTERFACE lines.
set(uuids "${QUARVEL_GENERATED_DIR}/webview2/webview2_uuids.hpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${sdk_include}/WebView2.h")
if("${sdk_include}/WebView2.h" IS_NEWER_THAN "${uuids}")
  file(READ "${sdk_include}/WebView2.h" header)
  string(REGEX MATCHALL "MIDL_INTERFACE\\(\"[0-9a-fA-F-]+\"\\)[ \t\r\n]+[A-Za-z0-9_]+" interfaces "${header}")
  set(text "// Written at configure time from the WebView2 SDK's WebView2.h: the identity of each of its interfaces.\n#pragma once\n")
  foreach(entry IN LISTS interfaces)
    string(REGEX REPLACE "MIDL_INTERFACE\\(\"([0-9a-fA-F-]+)\"\\)[ \t\r\n]+([A-Za-z0-9_]+)" "\\1;\\2" parts "${entry}")
    list(GET parts 0 guid)
    list(GET parts 1 name)
    string(SUBSTRING "${guid}" 0 8 l)
    string(SUBSTRING "${guid}" 9 4 w1)
    string(SUBSTRING "${guid}" 14 4 w2)
    set(bytes)
    foreach(at 19 21 24 26 28 30 32 34)
      string(SUBSTRING "${guid}" ${at} 2 b)
      list(APPEND bytes "0x${b}")
    endforeach()
    list(JOIN bytes ", " bytes)
    string(APPEND text "__CRT_UUID_DECL(${name}, 0x${l}, 0x${w1}, 0x${w2}, ${bytes})\n")
  endforeach()
  file(WRITE "${uuids}" "${text}")
endif()

add_library(quarvel_webview2_sdk INTERFACE)
# The compatibility layer comes first: it stands in for headers mingw-w64 names differently or lacks.
target_include_directories(quarvel_webview2_sdk SYSTEM INTERFACE
  "${PROJECT_SOURCE_DIR}/src/host/win32/sdk" "${QUARVEL_GENERATED_DIR}/webview2" "${sdk_include}")
