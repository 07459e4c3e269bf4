#!/usr/bin/python3
"""The web console in a real browser: headless Chromium driven by Selenium
against a real `korvel-service web` on a store filled through real calls.
The login is asked for and a wrong one refused; the list, a call, the day
view and the CSV show what the store holds; a card of markup shows as
text and runs nothing (the page's title and the browser's console tell).
A screenshot of each page goes to $KORVEL_WEB_SHOTS (scripts/screenshots
sets it to docs/), else to the temp dir.

  web_console.py KORVEL_SERVICE
Exits 0, 1 on a failure, 77 when the machine has no Chromium or Selenium."""
import base64
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_fixture as fx  # noqa: E402

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.wait import WebDriverWait
except ImportError:
    print("skip: no python3-selenium (scripts/setup installs it)")
    sys.exit(77)

chromium, driver_path = shutil.which("chromium"), shutil.which("chromedriver")
if not chromium or not driver_path:
    print("skip: no chromium or chromium-driver on PATH (scripts/setup installs them)")
    sys.exit(77)


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                 "--window-size=1000,900", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")   # Chromium's sandbox does not run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(driver_path), options=options)


def log_in(driver, user, password):
    token = base64.b64encode(f"{user}:{password}".encode()).decode()
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Authorization": "Basic " + token}})


def follow(driver, element):
    """Clicks element and waits for the page it leads to."""
    page = driver.find_element(By.TAG_NAME, "html")
    element.click()
    WebDriverWait(driver, 30).until(expected_conditions.staleness_of(page))


def refused(driver, url, what):
    """The page at url is refused with 401: headless Chromium, which has no
    login dialog, shows its error page and logs the status."""
    driver.get(url)
    logs = driver.get_log("browser")
    fx.check(f"{what}: refused with 401", any("status of 401" in entry["message"] for entry in logs), json.dumps(logs))
    fx.check(f"{what}: no call shown", not driver.find_elements(By.CSS_SELECTOR, "tbody tr") and
             not driver.title.startswith("calls"), driver.title)


def ran_nothing(driver, what):
    fx.check(f"{what}: the title is the console's", driver.title.endswith("- korvel-service")
             and "pwned" not in driver.title, driver.title)
    try:
        driver.switch_to.alert
        fx.check(f"{what}: no alert", False)
    except NoAlertPresentException:
        pass
    logs = driver.get_log("browser")
    fx.check(f"{what}: nothing in the console", not logs, json.dumps(logs))


def main():
    console = fx.Console(sys.argv[1])
    work = tempfile.mkdtemp(prefix="korvel-web-browser-")
    shots = os.environ.get("KORVEL_WEB_SHOTS") or work
    driver = None
    try:
        stored = json.loads(console.cards("--json"))["calls"]
        driver = browser(os.path.join(work, "profile"))

        # No login: asked for one, and no call is shown.
        status, headers, _ = console.get("/", password=None)
        fx.check("no login: 401 with a Basic challenge", status == 401 and
                 headers.get("WWW-Authenticate", "").startswith("Basic "), f"{status} {dict(headers)}")
        refused(driver, console.url + "/", "no login")
        log_in(driver, fx.USER, "not the password")
        refused(driver, console.url + "/", "a wrong login")

        # The right one, after the back-off the wrong one began.
        log_in(driver, fx.USER, fx.PASSWORD)
        driver.get(console.url + "/")
        rows = driver.find_elements(By.CSS_SELECTOR, "tbody tr")
        newest = sorted(stored, key=lambda c: (c["started_at"], c["id"]), reverse=True)
        shown = [r.find_elements(By.TAG_NAME, "td")[0].text for r in rows]
        fx.check("the list: the first page, newest first", shown == [str(c["id"]) for c in newest[:50]],
                 f"{shown[:5]}...")
        cells = {r.find_elements(By.TAG_NAME, "td")[0].text: [td.text for td in r.find_elements(By.TAG_NAME, "td")]
                 for r in rows}
        for call in newest[:50]:
            row = cells[str(call["id"])]
            if row[2] != call["customer"] or row[3] != call["outcome"] or row[5] != str(call["blocks"]):
                fx.check(f"the list: call {call['id']} as stored", False, f"{row} vs {call}")
                break
        else:
            fx.check("the list: customer, outcome and blocks as stored", True)
        fx.check("the list: the total", f"{len(stored)} calls." in driver.find_element(By.TAG_NAME, "main").text)
        driver.save_screenshot(os.path.join(shots, "web-calls.png"))
        ran_nothing(driver, "the list")

        follow(driver, driver.find_element(By.LINK_TEXT, "Older"))
        rows = driver.find_elements(By.CSS_SELECTOR, "tbody tr")
        fx.check("the second page: the rest", [r.find_element(By.TAG_NAME, "td").text for r in rows]
                 == [str(c["id"]) for c in newest[50:]])

        # The filter's form: a customer and an outcome.
        driver.get(console.url + "/")
        driver.find_element(By.NAME, "customer").send_keys("0814712")
        driver.find_element(By.CSS_SELECTOR, "select[name=outcome] option[value=partial]").click()
        follow(driver, driver.find_element(By.CSS_SELECTOR, "button[type=submit]"))
        rows = driver.find_elements(By.CSS_SELECTOR, "tbody tr")
        want = [str(c["id"]) for c in newest if "0814712" in c["customer"] and c["outcome"] == "partial"]
        fx.check("the filter: that customer's partial calls", [r.find_element(By.TAG_NAME, "td").text for r in rows]
                 == want and len(want) == 1, f"{len(rows)} rows")
        fx.check("the filter: the reason shown", "the service hung up" in rows[0].text if rows else False)

        # The hostile card, as text.
        hostile = next(c for c in stored if c.get("card", "").startswith("Name: <script>"))
        driver.get(f"{console.url}/call?id={hostile['id']}")
        card = driver.find_element(By.CSS_SELECTOR, "pre.card").get_attribute("textContent")
        fx.check("the call: its card as text, Windows-1252 read as such",
                 card == fx.HOSTILE_CARD.decode("cp1252").replace("\r\n", "\n"), repr(card))
        fx.check("the call: no element from the card",
                 not driver.find_elements(By.CSS_SELECTOR, "main script, main img, main b, a[href^=javascript]"))
        main = driver.find_element(By.TAG_NAME, "main").text
        for field in (hostile["address"], hostile["started_at"], "Blocks\n%d" % hostile["blocks"],
                      "NAKs\n%d" % hostile["naks"], hostile["customer"]):
            fx.check(f"the call: shows {field!r}", field in main)
        driver.save_screenshot(os.path.join(shots, "web-call.png"))
        ran_nothing(driver, "the hostile card")

        status, headers, _ = console.get(f"/call?id={hostile['id']}")
        fx.check("the call: its headers", headers.get("Content-Security-Policy", "").startswith("default-src 'none'")
                 and headers.get("X-Content-Type-Options") == "nosniff" and headers.get("Cache-Control") == "no-store",
                 dict(headers))

        no_blocks = next(c for c in stored if c["outcome"] == "partial" and c["blocks"] == 0)
        driver.get(f"{console.url}/call?id={no_blocks['id']}")
        fx.check("a refused call: its reason", "the caller left before a block was taken" in
                 driver.find_element(By.TAG_NAME, "main").text)

        # The day view: the day of the calls, drawn on the server.
        day = stored[0]["started_at"][:10]
        driver.get(f"{console.url}/day?date={day}")
        charts = driver.find_elements(By.CSS_SELECTOR, "svg")
        bars = charts[0].find_elements(By.TAG_NAME, "rect") if charts else []
        per_hour = [0] * 24
        for c in stored:
            if c["started_at"][:10] == day and c["outcome"] == "complete":
                per_hour[int(c["started_at"][11:13])] += 1
        drawn = [int(b.find_element(By.TAG_NAME, "title").get_attribute("textContent").split(": ")[1]) for b in bars]
        fx.check("the day: registrations per hour as stored", drawn == per_hour, f"{drawn} vs {per_hour}")
        refusals = charts[1].get_attribute("textContent") if len(charts) > 1 else ""
        fx.check("the day: refusals by reason", "the service hung up" in refusals and
                 "the caller left before a block was taken" in refusals, refusals)
        driver.save_screenshot(os.path.join(shots, "web-day.png"))
        ran_nothing(driver, "the day")

        # The CSV, as cards --csv writes it: all, and from a time on.
        _, headers, body = console.get("/calls.csv")
        fx.check("the CSV: the bytes of cards --csv", body == console.cards("--csv"))
        fx.check("the CSV: text/csv", headers.get("Content-Type", "").startswith("text/csv"))
        since = newest[10]["started_at"][:19] + "Z"   # to the second, as both take it
        _, _, body = console.get("/calls.csv?from=" + since)
        fx.check("the CSV of a filter: the bytes of cards --csv --since", body == console.cards("--csv", "--since", since))

        # The phone's width: the list still reads.
        driver.set_window_size(412, 900)
        driver.get(console.url + "/")
        driver.save_screenshot(os.path.join(shots, "web-phone.png"))
        width = driver.execute_cdp_cmd("Runtime.evaluate", {"expression": "document.documentElement.scrollWidth",
                                                            "returnByValue": True})["result"]["value"]
        fx.check("on a phone: no page wider than the screen", width <= 412, str(width))
    finally:
        if driver:
            driver.quit()
        if fx.failures:
            print(open(os.path.join(console.work, "web.log")).read())
        console.close()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if fx.failures else 0


if __name__ == "__main__":
    sys.exit(main())
