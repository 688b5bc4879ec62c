# The manual page and the changelog as the installed tree holds them:
# compressed with gzip -9n, the most, with no file name or time stored, so
# that the same text always gives the same bytes.
find_program(TOLVANIX_GZIP gzip REQUIRED)

set(TOLVANIX_MAN_PAGE ${CMAKE_BINARY_DIR}/doc/tolvanix.1.gz)
set(TOLVANIX_CHANGELOG ${CMAKE_BINARY_DIR}/doc/changelog.gz)

# `compressed` (NAME.gz) made from the source file.
function(tolvanix_compressed source compressed)
  string(REGEX REPLACE "\\.gz$" "" plain "${compressed}")
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${source} ${plain}
    COMMAND ${TOLVANIX_GZIP} -9nf ${plain}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
endfunction()

tolvanix_compressed(docs/tolvanix.1 ${TOLVANIX_MAN_PAGE})
tolvanix_compressed(debian/changelog ${TOLVANIX_CHANGELOG})
add_custom_target(tolvanix_documents ALL DEPENDS ${TOLVANIX_MAN_PAGE} ${TOLVANIX_CHANGELOG})
