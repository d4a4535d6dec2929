zr_add_test(chip_setup_test SOURCES chip_setup_test.cpp LIBS zr_player)
zr_add_test(ring_interrupt_test SOURCES ring_interrupt_test.cpp LIBS zr_engine_doubles LABELS concurrency)
zr_add_test(ring_send_test SOURCES ring_send_test.cpp LIBS zr_render)
