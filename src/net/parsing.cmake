# The packet library's parsing half: raw packets, layers, header fields,
# addresses and networks, the 5-tuple hash, pcap files and its logger.
if(NOT TARGET PkgConfig::PCAP)
  pkg_check_modules(PCAP REQUIRED IMPORTED_TARGET libpcap)
endif()
add_library(quarlin_net
  ${CMAKE_CURRENT_LIST_DIR}/eth_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flow_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gre_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ip_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ip_network.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipv4_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipv6_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mac_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/payload_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcap_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raw_packet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sll_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tcp_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_based_protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/udp_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vlan_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wire.cpp
)
target_link_libraries(quarlin_net PUBLIC quarlin_core PRIVATE PkgConfig::PCAP)
