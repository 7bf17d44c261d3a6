# tarnwick_embed_assets(NAME target DIR folder NAMESPACE ns FUNCTION fn [DEPENDS ...])
# A static library whose function `ns::fn()` returns every file below DIR, Brotli-compressed,
# as a tarnwick::webview asset table. DEPENDS lists what must be rebuilt first (a stamp or files).
function(tarnwick_embed_assets)
  cmake_parse_arguments(E "" "NAME;DIR;NAMESPACE;FUNCTION" "DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_NAME}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND tarnwick_embed_assets_tool ${E_DIR} ${out} ${E_NAMESPACE} ${E_FUNCTION}
    DEPENDS tarnwick_embed_assets_tool ${E_DEPENDS}
    COMMENT "Compressing and embedding ${E_NAME}"
    VERBATIM)
  add_library(${E_NAME} STATIC ${out})
  target_link_libraries(${E_NAME} PUBLIC tarnwick_webview)
endfunction()
