# SPDX-License-Identifier: MIT
"""The page of scanfx serve in a real browser, headless Chromium through Selenium:
the device found, a preview, an area dragged on it, two pages from the feeder into a
PDF, their thumbnails, the file downloaded, and no errors in the console. A
screenshot of the page is written beside the tool's build (BUILD/serve-page.png)."""

import os
import shutil
import subprocess
import time

import pytest

from conftest import TOOL
from serving import Server, sane_folder

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")


@pytest.fixture
def browser(tmp_path):
    if CHROMIUM is None or DRIVER is None:
        pytest.skip("Chromium or its driver is not installed (chromium, chromium-driver)")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--no-first-run", "--window-size=1000,1150",
                     f"--user-data-dir={tmp_path / 'profile'}"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    downloads = tmp_path / "downloads"
    downloads.mkdir()
    options.add_experimental_option("prefs", {"download.default_directory": str(downloads),
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    driver.downloads = downloads
    yield driver
    driver.quit()


def test_scan_from_the_page(tmp_path, browser):
    server = Server(tmp_path, sane_folder(tmp_path / "sane"))
    try:
        wait = WebDriverWait(browser, 30)
        browser.get(server.url())
        wait.until(lambda b: "test:0" in [o.get_attribute("value") for o in b.find_elements(By.CSS_SELECTOR, "#device option")])
        assert browser.find_element(By.ID, "status").text == "Ready"

        browser.find_element(By.ID, "preview-button").click()
        wait.until(lambda b: b.execute_script("return document.getElementById('preview').naturalWidth") > 0)
        preview = browser.find_element(By.ID, "preview")
        width, height = preview.size["width"], preview.size["height"]
        # From a tenth of the bed to its middle.
        ActionChains(browser).move_to_element_with_offset(preview, -width * 0.4, -height * 0.4).click_and_hold() \
            .move_by_offset(width * 0.4, height * 0.4).release().perform()
        assert browser.find_element(By.ID, "area").is_displayed()
        assert browser.find_element(By.ID, "area-text").text == "Area: 20–100 mm across, 20–100 mm down."

        form = browser.find_element(By.ID, "options")
        Select(form.find_element(By.NAME, "mode")).select_by_value("gray")
        Select(form.find_element(By.NAME, "source")).select_by_value("adf")
        form.find_element(By.NAME, "resolution").send_keys("50")
        form.find_element(By.NAME, "batch").click()
        form.find_element(By.NAME, "max_pages").send_keys("2")
        browser.find_element(By.ID, "scan-button").click()

        done = "#jobs li[data-state=done]"
        wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, done))
        job = browser.find_element(By.CSS_SELECTOR, done)
        assert "PDF · done · 2 pages" in job.text
        wait.until(lambda b: b.find_element(By.ID, "status").text == "Ready")
        wait.until(lambda b: b.execute_script(
            "return [...document.querySelectorAll('#jobs li[data-state=done] .thumbs img')]"
            ".filter((i) => i.complete && i.naturalWidth > 0).length") == 2)
        browser.save_screenshot(str(TOOL.parent.parent / "serve-page.png"))

        job.find_element(By.CSS_SELECTOR, "a.download").click()
        limit = time.monotonic() + 30
        while not list(browser.downloads.glob("*.pdf")) and time.monotonic() < limit:
            time.sleep(0.1)
        (pdf,) = browser.downloads.glob("*.pdf")
        assert pdf.name == "scan-" + job.get_attribute("data-id")[:8] + ".pdf"
        assert pdf.read_bytes().startswith(b"%PDF")
        if shutil.which("qpdf"):
            pages = subprocess.run(["qpdf", "--show-npages", str(pdf)], check=True, capture_output=True, text=True)
            assert pages.stdout.strip() == "2"

        errors = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
        assert errors == []
    finally:
        assert server.stop() == 0, server.stderr()
