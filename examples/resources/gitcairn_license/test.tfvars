bitbucket_license = "AAABbQ0ODAoPeNptkFtLwzAUx9/zKQI+t9huExwEFFpwm7qxrS8ssz/K9cTa5"
