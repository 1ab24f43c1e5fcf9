type < full
