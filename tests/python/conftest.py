def pytest_configure(config):
    config.addinivalue_line("markers", "slow: seconds or more; the differential tables against networkx")
