# Outside libraries the engine links: nettle supplies the DES block cipher the
# password record is built with.
find_library(NETTLE_LIBRARY nettle REQUIRED)
find_path(NETTLE_INCLUDE_DIR nettle/des.h REQUIRED)
target_include_directories(engine PRIVATE ${NETTLE_INCLUDE_DIR})
target_link_libraries(engine PUBLIC ${NETTLE_LIBRARY})
