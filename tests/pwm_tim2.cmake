zr_add_test(pwm_tim2_test SOURCES pwm_tim2_test.cpp LIBS zr_pwm_tim2 zr_player)
