# Writes the page's style sheet and script into a header as raw string
# literals, so that plog carries them and the page needs no file beside it.
# Run as: cmake -DOUT=header -DCSS=page.css -DJS=page.js -P embed_assets.cmake
file(READ ${CSS} css)
file(READ ${JS} js)
foreach(text css js)
  # Either would end the literal or the page's style or script element early.
  if("${${text}}" MATCHES "\\)plog_asset\"" OR "${${text}}" MATCHES "</(script|style)")
    message(FATAL_ERROR "embed_assets: ${text} holds a sequence that cannot be embedded")
  endif()
endforeach()
file(WRITE ${OUT}.tmp
  "/* Generated from page.css and page.js by embed_assets.cmake; do not edit. */\n"
  "#ifndef PLOG_TOOLS_HTML_ASSETS_H\n#define PLOG_TOOLS_HTML_ASSETS_H\n"
  "inline constexpr const char kPageCss[] = R\"plog_asset(${css})plog_asset\";\n"
  "inline constexpr const char kPageJs[] = R\"plog_asset(${js})plog_asset\";\n"
  "#endif\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
